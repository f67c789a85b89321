#include "app/grid_cursor_a11y.h"

#include <charconv>

#include "app/db_client_app.h"

namespace db_client::app {

namespace a11y = velm_ui::a11y;
using a11y::AccessNode;
using a11y::Role;
using a11y::SemanticKind;

namespace {

std::optional<std::size_t> number(std::string_view text) {
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return n;
}

std::optional<db::views::GridCell> parse_cell(std::string_view id) {
    if (!id.starts_with(k_data_cell_prefix))
        return std::nullopt;
    id.remove_prefix(k_data_cell_prefix.size());
    const auto colon = id.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto row = number(id.substr(0, colon));
    const auto column = number(id.substr(colon + 1));
    if (!row || !column)
        return std::nullopt;
    return db::views::GridCell{*row, *column};
}

}  // namespace

std::optional<AccessNode> grid_cursor_node(const DbClientApp& app, bool data) {
    using Focus = DbClientApp::GridFocus;
    const Focus grid = data ? Focus::Data : Focus::Query;
    const auto& cursor = app.grid_cursor(grid);
    const db::views::ResultGrid& g = data ? app.data_grid_ : app.query_tab_.grid();
    const db::ResultSet* shown = nullptr;
    if (data && app.session().page_result())
        shown = &app.table_editor().shown();
    else if (!data && app.session().query_result())
        shown = &*app.session().query_result();
    if (!shown || !cursor.cursor())
        return std::nullopt;
    const db::views::GridCell at = *cursor.cursor();
    if (at.row >= g.row_order().size() || at.column >= shown->columns.size())
        return std::nullopt;
    const std::size_t row = g.row_order()[at.row];
    const auto& cells = shown->rows[row];
    const db::Cell cell = at.column < cells.size() ? cells[at.column] : db::Cell::null();
    AccessNode n(Role::Cell,
                 "Row " + std::to_string(at.row + 1) + ", " + shown->columns[at.column]);
    n.id = std::string(data ? k_data_cursor_id : k_query_cursor_id);
    n.value = cell.kind() == db::CellKind::Null ? "NULL" : db::views::copy_cell_text(cell);
    if (const auto selection = cursor.selection()) {
        n.description = "Selection: " + std::to_string(selection->rows()) +
                        (selection->rows() == 1 ? " row" : " rows") + " \u00d7 " +
                        std::to_string(selection->columns()) +
                        (selection->columns() == 1 ? " column" : " columns");
    }
    n.states.selected = true;
    n.states.focused = app.grid_focus() == grid;
    n.states.focusable = true;
    const db::views::Editability& e = app.table_editor().editability();
    n.states.disabled = false;
    if (data && !e.column_editable(at.column))
        n.description = n.description.value_or("") + (n.description ? "; " : "") + "read-only";
    const velm_ui::Rect r = g.cell_rect(at);
    if (!r.is_empty() && g.rect().contains(r.center()))
        n.bounds = r;
    return n;
}

std::optional<AccessNode> grid_dialog_node(const DbClientApp& app) {
    const auto button = [](std::string label, std::string_view id) {
        AccessNode b(Role::Button, std::move(label));
        b.id = std::string(id);
        return b;
    };
    if (app.table_editor().leave_prompt_open()) {
        AccessNode d(Role::Dialog, "Apply staged changes before leaving?");
        d.description = app.table_editor().line_text();
        d.children.push_back(button("Cancel", "db.leave.cancel"));
        d.children.push_back(button("Discard", "db.leave.discard"));
        d.children.push_back(button("Apply", "db.leave.apply"));
        return d;
    }
    const db::views::ValueViewer& viewer = app.value_viewer();
    if (viewer.is_open()) {
        AccessNode d(Role::Dialog, "Value of " + viewer.column());
        d.description = viewer.content().label;
        AccessNode text(Role::Label, viewer.column());
        text.value = viewer.content().body;
        d.children.push_back(std::move(text));
        d.children.push_back(button("Copy", "db.value-viewer.copy"));
        d.children.push_back(button("Close", "db.value-viewer.close"));
        return d;
    }
    return std::nullopt;
}

bool is_grid_id(std::string_view id) {
    return id == k_query_cursor_id || id == k_data_cursor_id || id == k_data_results_id ||
           id.starts_with(k_data_cell_prefix) || id.starts_with("db.leave.") ||
           id.starts_with("db.value-viewer.") || id.starts_with("db.grid-menu.");
}

bool grid_semantic_request(DbClientApp& app, std::string_view id,
                           const a11y::SemanticRequest& req) {
    using Focus = DbClientApp::GridFocus;
    if (id.starts_with("db.grid-menu.")) {
        if (req.kind != SemanticKind::Default && req.kind != SemanticKind::Press)
            return false;
        return app.press_grid_menu(id);
    }
    if (id.starts_with("db.leave.") || id.starts_with("db.value-viewer.")) {
        if (req.kind != SemanticKind::Default && req.kind != SemanticKind::Press)
            return false;
        if (id.starts_with("db.leave.")) {
            if (!app.table_editor().leave_prompt_open())
                return false;
            using Choice = TableEditor::LeaveChoice;
            const Choice choice = id == "db.leave.apply"     ? Choice::Apply
                                  : id == "db.leave.discard" ? Choice::Discard
                                  : id == "db.leave.cancel"  ? Choice::Cancel
                                                             : Choice::None;
            if (choice == Choice::None)
                return false;
            app.answer_leave(choice);
            return true;
        }
        if (!app.value_viewer().is_open())
            return false;
        if (id == "db.value-viewer.copy")
            app.copy_viewed_value();
        else if (id == "db.value-viewer.close")
            app.close_value_viewer();
        else
            return false;
        return true;
    }
    const bool data = id != k_query_cursor_id;
    const bool shown = data ? app.session().tab() == db::ResultTab::Data
                            : app.session().tab() == db::ResultTab::Query;
    if (!shown)
        return false;
    if (req.kind == SemanticKind::Focus || req.kind == SemanticKind::Default) {
        if (id.starts_with(k_data_cell_prefix))
            return false;
        app.focus_grid(data ? Focus::Data : Focus::Query);
        return true;
    }
    if (req.kind == SemanticKind::ShowMenu) {
        app.focus_grid(data ? Focus::Data : Focus::Query);
        app.run_grid_command(GridCommand::ContextMenu);
        return true;
    }
    if (req.kind != SemanticKind::SetValue || !data || id == k_data_results_id)
        return false;
    std::optional<db::views::GridCell> cell = parse_cell(id);
    if (!cell)
        cell = app.grid_cursor(Focus::Data).cursor();
    return cell && app.set_cell_value(*cell, req.value);
}

}  // namespace db_client::app
