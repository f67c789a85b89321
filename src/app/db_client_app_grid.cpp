// DbClientApp's wiring of the grids' cursor and selection, copying, the value viewer and the
// Data tab's editing: it routes events to those types and carries out what they ask for.
#include <algorithm>

#include "app/data_tab.h"
#include "app/db_client_app.h"
#include "ui/clipboard.h"
#include "ui/host.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "views/grid_marks.h"

namespace db_client::app {

namespace event = velm_ui::event;
namespace widget = velm_ui::widget;
using db::views::CopyFormat;
using db::views::GridCell;
using velm_ui::Point;
using velm_ui::Rect;

namespace {

const db::Cell& cell_of(const db::ResultSet& result, std::size_t row, std::size_t column) {
    static const db::Cell k_missing = db::Cell::null();
    if (row >= result.rows.size() || column >= result.rows[row].size())
        return k_missing;
    return result.rows[row][column];
}

std::string copied_text(std::size_t rows, std::size_t columns) {
    return "Copied " + std::to_string(rows) + (rows == 1 ? " row" : " rows") + " \u00d7 " +
           std::to_string(columns) + (columns == 1 ? " column" : " columns");
}

}  // namespace

// Which grid ---------------------------------------------------------------------------------

DbClientApp::GridFocus DbClientApp::active_grid() const {
    if (session_.connections().empty())
        return GridFocus::None;
    switch (session_.tab()) {
        case db::ResultTab::Query:
            return session_.query_result() ? GridFocus::Query : GridFocus::None;
        case db::ResultTab::Data:
            return session_.page_result() ? GridFocus::Data : GridFocus::None;
        case db::ResultTab::Structure:
            break;
    }
    return GridFocus::None;
}

db::views::ResultGrid* DbClientApp::grid_of(GridFocus grid) {
    switch (grid) {
        case GridFocus::Query:
            return &query_tab_.grid();
        case GridFocus::Data:
            return &data_grid_;
        case GridFocus::None:
            break;
    }
    return nullptr;
}

const db::ResultSet* DbClientApp::shown_of(GridFocus grid) const {
    switch (grid) {
        case GridFocus::Query:
            return session_.query_result() ? &*session_.query_result() : nullptr;
        case GridFocus::Data:
            return session_.page_result() ? &table_editor_.shown() : nullptr;
        case GridFocus::None:
            break;
    }
    return nullptr;
}

db::views::GridShape DbClientApp::grid_shape(GridFocus grid) {
    const db::views::ResultGrid* g = grid_of(grid);
    const db::ResultSet* shown = shown_of(grid);
    if (!g || !shown)
        return {};
    return {g->row_order().size(), shown->columns.size(),
            std::max<std::size_t>(g->visible_rows(), 1)};
}

void DbClientApp::focus_grid(GridFocus grid) {
    grid_focus_ = grid;
    if (grid != GridFocus::None) {
        query_tab_.editor().set_focused(false);
        query_tab_.divider().has_focus = false;
    }
    request_redraw();
}

std::vector<std::size_t> DbClientApp::selected_view_rows() {
    std::vector<std::size_t> rows;
    const auto selection = data_cursor_.selection();
    if (!selection)
        return rows;
    const auto& order = data_grid_.row_order();
    for (std::size_t p = selection->first_row; p <= selection->last_row && p < order.size(); ++p)
        rows.push_back(order[p]);
    return rows;
}

// Events -------------------------------------------------------------------------------------

bool DbClientApp::grid_event(const event::Event& e, widget::EventCtx& ctx) {
    const auto* key = event::as<event::KeyEvent>(e);
    const auto* button = event::as<event::PointerButtonEvent>(e);
    const bool press = button && button->pressed;
    // The completion list and a running export take Escape before the grid's panels.
    if (key && !key->composing && key->is(event::NamedKey::Escape) && escape_first())
        return true;
    if (table_editor_.leave_prompt_open()) {
        TableEditor::LeaveChoice choice = TableEditor::LeaveChoice::None;
        if (key && key->is(event::NamedKey::Escape))
            choice = TableEditor::LeaveChoice::Cancel;
        else if (press && button->button == event::PointerButton::Primary)
            choice = table_editor_.leave_hit(button->logical());
        answer_leave(choice);
        return key || press;
    }
    if (viewer_.is_open()) {
        if (key) {
            if (key->is(event::NamedKey::Escape) || key->is(event::NamedKey::Enter))
                viewer_.close();
            else if (key->is(event::NamedKey::Up))
                viewer_.scroll(-1);
            else if (key->is(event::NamedKey::Down))
                viewer_.scroll(1);
            else if (key->is(event::NamedKey::PageUp))
                viewer_.scroll(-static_cast<std::int64_t>(viewer_.page_lines()));
            else if (key->is(event::NamedKey::PageDown))
                viewer_.scroll(static_cast<std::int64_t>(viewer_.page_lines()));
            else if (key->modifiers.command() && (key->is_text("c") || key->is_text("C")))
                copy_viewed_value();
            request_redraw();
            return true;
        }
        if (press) {
            const Point p = button->logical();
            if (viewer_.copy_rect().contains(p))
                copy_viewed_value();
            else if (viewer_.close_rect().contains(p) || !viewer_.panel_rect().contains(p))
                viewer_.close();
            request_redraw();
            return true;
        }
        if (const auto* wheel = event::as<event::WheelEvent>(e)) {
            viewer_.scroll(wheel->dy > 0 ? 3 : -3);
            request_redraw();
            return true;
        }
        return false;
    }
    if (grid_menu_.is_open()) {
        const bool taken = grid_menu_.menu().handle_event(e, ctx);
        if (std::optional<GridCommand> command = grid_menu_.take_command())
            run_grid_command(*command);
        request_redraw();
        return taken || key || press;
    }
    if (table_editor_.editing()) {
        if (key && !key->composing) {
            if (key->is(event::NamedKey::Escape)) {
                table_editor_.cancel_edit();
                request_redraw();
                return true;
            }
            if (key->is(event::NamedKey::Enter) || key->is(event::NamedKey::Tab)) {
                table_editor_.commit_edit();
                if (key->is(event::NamedKey::Tab) && data_cursor_.cursor()) {
                    GridCell at = *data_cursor_.cursor();
                    const bool back = key->modifiers.shift;
                    if (back && at.column > 0)
                        at.column -= 1;
                    else if (!back)
                        at.column += 1;
                    data_cursor_.place(at, grid_shape(GridFocus::Data), false);
                    data_grid_.reveal(*data_cursor_.cursor(), data_grid_.row_order().size());
                }
                request_redraw();
                return true;
            }
        }
        if (press && !table_editor_.input().rect().contains(button->logical())) {
            table_editor_.commit_edit();
            request_redraw();
            return false;
        }
        if (key || press || event::as<event::ImeEvent>(e) || event::as<event::PointerMove>(e) ||
            (button && !button->pressed)) {
            const bool taken = table_editor_.input().handle_event(e, ctx);
            request_redraw();
            return taken || key || press;
        }
        return false;
    }
    if (button) {
        press_modifiers_ = button->modifiers;
        press_clicks_ = button->click_count;
        if (press && button->button == event::PointerButton::Secondary) {
            const GridFocus grid = active_grid();
            db::views::ResultGrid* g = grid_of(grid);
            const Point p = button->logical();
            if (g && g->rect().contains(p) && !pending_destructive() &&
                !(navigator_open() && shell_regions().navigator.contains(p))) {
                auto& cursor = cursor_of(grid);
                const auto selection = cursor.selection();
                if (std::optional<GridCell> cell = g->cell_at(p)) {
                    if (!selection || !selection->contains(*cell))
                        cursor.place(*cell, grid_shape(grid), false);
                } else if (std::optional<std::size_t> row = g->row_number_at(p)) {
                    if (!selection || !selection->contains({*row, 0}))
                        cursor.select_rows(*row, grid_shape(grid), false);
                }
                focus_grid(grid);
                open_grid_menu(p);
                return true;
            }
        }
    }
    // The grid lets go when its tab or result went, or the editor took focus another way.
    if (grid_focus_ != GridFocus::None &&
        (grid_focus_ != active_grid() || query_tab_.editor().focused()))
        grid_focus_ = GridFocus::None;
    if (grid_focus_ == GridFocus::None || pending_destructive())
        return false;
    if (key && !key->composing)
        return grid_key(*key);
    if (const auto* ime = event::as<event::ImeEvent>(e)) {
        if (ime->kind == event::ImeEvent::Kind::Commit && grid_focus_ == GridFocus::Data &&
            table_editor_.editability().editable) {
            start_cell_edit(ime->text);
            return true;
        }
    }
    return false;
}

bool DbClientApp::grid_key(const event::KeyEvent& key) {
    const GridFocus grid = grid_focus_;
    db::views::ResultGrid* g = grid_of(grid);
    if (!g)
        return false;
    const GridKeyContext context{grid == GridFocus::Data, table_editor_.editability().editable};
    if (const GridCommand command = grid_command(key, context); command != GridCommand::None) {
        if (command == GridCommand::EditWithText)
            start_cell_edit(key.text);
        else
            run_grid_command(command);
        request_redraw();
        return true;
    }
    auto& cursor = cursor_of(grid);
    // On the Data tab, Page Down on the page's last row and Page Up on its first go on to the
    // pager's next and previous pages.
    if (grid == GridFocus::Data && cursor.cursor() && key.modifiers.none()) {
        const std::size_t rows = grid_shape(grid).rows;
        if ((key.is(event::NamedKey::PageDown) && cursor.cursor()->row + 1 >= rows) ||
            (key.is(event::NamedKey::PageUp) && cursor.cursor()->row == 0))
            return false;
    }
    if (!cursor.handle_key(key, grid_shape(grid)))
        return false;
    if (cursor.cursor())
        g->reveal(*cursor.cursor(), g->row_order().size());
    request_redraw();
    return true;
}

bool DbClientApp::grid_press(Point p) {
    if (session_.tab() == db::ResultTab::Data) {
        switch (table_editor_.line_hit(p)) {
            case TableEditor::LineHit::Apply:
                request_apply();
                return true;
            case TableEditor::LineHit::Discard:
                table_editor_.discard();
                request_redraw();
                return true;
            case TableEditor::LineHit::AddRow:
                focus_grid(GridFocus::Data);
                run_grid_command(GridCommand::AddRow);
                return true;
            case TableEditor::LineHit::None:
                break;
        }
    }
    const GridFocus grid = active_grid();
    db::views::ResultGrid* g = grid_of(grid);
    // A navigator sliding over the main area takes its own presses.
    const bool over_navigator = navigator_open() && shell_regions().navigator.contains(p);
    if (!g || !g->rect().contains(p) || over_navigator) {
        if (grid_focus_ != GridFocus::None) {
            grid_focus_ = GridFocus::None;
            request_redraw();
        }
        return false;
    }
    focus_grid(grid);
    if (const std::optional<std::size_t> row = g->row_number_at(p)) {
        // A row's number selects the row; with Shift the rows from the anchor's.
        cursor_of(grid).select_rows(*row, grid_shape(grid), press_modifiers_.shift);
        request_redraw();
        return true;
    }
    const std::optional<GridCell> cell = g->cell_at(p);
    if (!cell)
        return true;
    cursor_of(grid).place(*cell, grid_shape(grid), press_modifiers_.shift);
    if (press_clicks_ >= 2 && !press_modifiers_.shift) {
        if (grid == GridFocus::Data && table_editor_.editability().column_editable(cell->column))
            start_cell_edit(std::nullopt);
        else
            open_value_viewer(true);
    }
    request_redraw();
    return true;
}

// Commands -----------------------------------------------------------------------------------

void DbClientApp::run_grid_command(GridCommand command) {
    const GridFocus grid = grid_focus_ != GridFocus::None ? grid_focus_ : active_grid();
    switch (command) {
        case GridCommand::None:
        case GridCommand::EditWithText:
            return;
        case GridCommand::Copy:
            return copy_selection(CopyFormat::Tsv);
        case GridCommand::CopyWithHeaders:
            return copy_selection(CopyFormat::TsvWithHeaders);
        case GridCommand::CopyCsv:
            return copy_selection(CopyFormat::Csv);
        case GridCommand::CopyJson:
            return copy_selection(CopyFormat::Json);
        case GridCommand::CopyInsert:
            return copy_selection(CopyFormat::Insert);
        case GridCommand::ContextMenu:
            if (db::views::ResultGrid* g = grid_of(grid)) {
                const auto& cursor = cursor_of(grid).cursor();
                const Rect at = cursor ? g->cell_rect(*cursor) : g->rect();
                open_grid_menu({at.x0, at.y1});
            }
            return;
        case GridCommand::ViewValue:
            return open_value_viewer(true);
        case GridCommand::Edit:
            return start_cell_edit(std::nullopt);
        case GridCommand::FocusEditor:
            grid_focus_ = GridFocus::None;
            if (session_.tab() == db::ResultTab::Query)
                query_tab_.editor().set_focused(true);
            request_redraw();
            return;
        case GridCommand::FocusNext:
            // The navigator is next; it takes no keys, so the grid simply lets go.
            grid_focus_ = GridFocus::None;
            request_redraw();
            return;
        case GridCommand::SetNull:
        case GridCommand::AddRow:
        case GridCommand::DeleteRows:
        case GridCommand::Apply:
        case GridCommand::Undo:
            break;
    }
    if (grid != GridFocus::Data)
        return;
    switch (command) {
        case GridCommand::SetNull:
            if (const auto selection = data_cursor_.selection()) {
                const auto rows = selected_view_rows();
                for (std::size_t row : rows)
                    for (std::size_t c = selection->first_column; c <= selection->last_column; ++c)
                        table_editor_.set_value(row, c, std::nullopt);
            }
            break;
        case GridCommand::AddRow:
            if (table_editor_.add_row()) {
                const std::size_t rows = table_editor_.shown().rows.size();
                data_grid_.extend_order(rows);
                data_cursor_.place({data_grid_.row_order().size() - 1, 0},
                                   grid_shape(GridFocus::Data), false);
                data_grid_.reveal(*data_cursor_.cursor(), data_grid_.row_order().size());
            }
            break;
        case GridCommand::DeleteRows:
            table_editor_.delete_rows(selected_view_rows());
            data_grid_.extend_order(table_editor_.shown().rows.size());
            data_cursor_.clamp(grid_shape(GridFocus::Data));
            break;
        case GridCommand::Apply:
            request_apply();
            break;
        case GridCommand::Undo:
            table_editor_.undo();
            data_grid_.extend_order(table_editor_.shown().rows.size());
            data_cursor_.clamp(grid_shape(GridFocus::Data));
            break;
        default:
            break;
    }
    request_redraw();
}

void DbClientApp::copy_selection(CopyFormat format) {
    const GridFocus grid = grid_focus_ != GridFocus::None ? grid_focus_ : active_grid();
    const db::views::ResultGrid* g = grid_of(grid);
    const db::ResultSet* shown = shown_of(grid);
    const auto selection = cursor_of(grid).selection();
    if (!g || !shown || !selection)
        return;
    db::views::InsertTarget target;
    if (const db::ConnectionRecord* active = session_.active_record())
        target.engine = active->engine;
    if (const auto& browse = session_.browse_target()) {
        target.schema = browse->schema;
        target.relation = browse->relation;
    }
    velm_ui::clipboard::set_text(
        db::views::copy_text(*shown, g->row_order(), *selection, format, target));
    const std::size_t end = std::min(selection->last_row + 1, g->row_order().size());
    const std::size_t rows = end > selection->first_row ? end - selection->first_row : 0;
    session_.set_status(db::Status::success(copied_text(rows, selection->columns())));
    request_redraw();
}

void DbClientApp::open_grid_menu(Point at) {
    const GridFocus grid = grid_focus_ != GridFocus::None ? grid_focus_ : active_grid();
    const GridKeyContext context{grid == GridFocus::Data, table_editor_.editability().editable};
    grid_menu_.open({at.x, at.y, at.x + 1, at.y + 1}, window_rect_, context);
    request_redraw();
}

bool DbClientApp::press_grid_menu(std::string_view id) {
    if (!grid_menu_.press(id))
        return false;
    if (std::optional<GridCommand> command = grid_menu_.take_command())
        run_grid_command(*command);
    request_redraw();
    return true;
}

void DbClientApp::open_value_viewer(bool any_cell) {
    (void)any_cell;
    const GridFocus grid = grid_focus_ != GridFocus::None ? grid_focus_ : active_grid();
    const db::views::ResultGrid* g = grid_of(grid);
    const db::ResultSet* shown = shown_of(grid);
    const auto& cursor = cursor_of(grid).cursor();
    if (!g || !shown || !cursor || cursor->row >= g->row_order().size() ||
        cursor->column >= shown->columns.size())
        return;
    viewer_.open(shown->columns[cursor->column],
                 cell_of(*shown, g->row_order()[cursor->row], cursor->column));
    request_redraw();
}

void DbClientApp::start_cell_edit(std::optional<std::string> text) {
    const auto& cursor = data_cursor_.cursor();
    if (!cursor || cursor->row >= data_grid_.row_order().size())
        return;
    const std::size_t row = data_grid_.row_order()[cursor->row];
    if (!table_editor_.editability().column_editable(cursor->column)) {
        open_value_viewer(true);
        return;
    }
    if (!text) {
        const auto& staged = table_editor_.staged();
        const bool untouched_new =
            staged.row_state(row, table_editor_.base()) == db::views::StagedEdits::RowState::New &&
            !staged.cell_changed(row, cursor->column, table_editor_.base());
        text = untouched_new
                   ? std::string()
                   : db::views::copy_cell_text(cell_of(table_editor_.shown(), row, cursor->column));
    }
    data_grid_.reveal(*cursor, data_grid_.row_order().size());
    table_editor_.begin_edit(*cursor, row, std::move(*text), data_grid_.cell_rect(*cursor));
    request_redraw();
}

bool DbClientApp::set_cell_value(GridCell cell, std::string_view text) {
    if (cell.row >= data_grid_.row_order().size())
        return false;
    const bool changed =
        table_editor_.set_value(data_grid_.row_order()[cell.row], cell.column, std::string(text));
    if (changed) {
        data_cursor_.place(cell, grid_shape(GridFocus::Data), false);
        request_redraw();
    }
    return changed;
}

// Apply and leaving ---------------------------------------------------------------------------

void DbClientApp::request_apply() {
    if (!table_editor_.has_changes() || session_.applying())
        return;
    table_editor_.commit_edit();
    table_editor_.set_apply_pending(true);
    set_pending_destructive(table_editor_.statements_text());
}

void DbClientApp::answer_leave(TableEditor::LeaveChoice choice) {
    const bool apply = choice == TableEditor::LeaveChoice::Apply;
    if (std::function<void()> leave = table_editor_.choose_leave(choice))
        leave();
    if (apply)
        request_apply();
    request_redraw();
}

void DbClientApp::close_value_viewer() {
    viewer_.close();
    request_redraw();
}

void DbClientApp::copy_viewed_value() {
    velm_ui::clipboard::set_text(viewer_.content().body);
    session_.set_status(db::Status::success("Copied the value"));
    request_redraw();
}

bool DbClientApp::guard_leave(std::function<void()> leave) {
    if (!table_editor_.has_changes())
        return false;
    table_editor_.ask_leave(std::move(leave));
    request_redraw();
    return true;
}

bool DbClientApp::window_may_close() {
    return !guard_leave([] {
        if (velm_ui::host::Host* host = velm_ui::host::current())
            host->close_window();
    });
}

PageGuard DbClientApp::page_guard() {
    return [this](std::function<void()> step) { return guard_leave(std::move(step)); };
}

void DbClientApp::sync_table_editor() {
    const db::ConnectionRecord* active = session_.active_record();
    const auto& target = session_.browse_target();
    const db::Relation* relation =
        target ? session_.catalog().find(target->schema, target->relation) : nullptr;
    table_editor_.sync(session_.page_result(), session_.page_generation(), session_.page_row_keys(),
                       relation, target, active ? active->engine : db::Engine::Sqlite);
    if (target != cursor_target_) {
        // Another relation's rows: the cursor starts again.
        cursor_target_ = target;
        data_cursor_.clear();
    }
    if (session_.apply_generation() != seen_apply_generation_) {
        seen_apply_generation_ = session_.apply_generation();
        if (const auto& result = session_.last_apply()) {
            if (std::function<void()> leave = table_editor_.apply_answered(*result))
                leave();
        }
    }
    if (table_editor_.revision() != seen_editor_revision_) {
        seen_editor_revision_ = table_editor_.revision();
        data_grid_.extend_order(table_editor_.shown().rows.size());
        data_cursor_.clamp(grid_shape(GridFocus::Data));
    }
    // Another page or sort holds other rows: the cursor keeps its place, a selection made over
    // the rows before goes.
    const PageSeen page{session_.page_offset(), session_.pager().order()};
    if (page != cursor_page_) {
        cursor_page_ = page;
        if (const std::optional<db::views::GridCell> cell = data_cursor_.cursor())
            data_cursor_.place(*cell, grid_shape(GridFocus::Data), false);
    }
    if (query_cursor_generation_ != session_.result_generation()) {
        query_cursor_generation_ = session_.result_generation();
        query_cursor_.clear();
    }
}

// Drawing ------------------------------------------------------------------------------------

void DbClientApp::draw_grid_marks(widget::DrawCtx& ctx, GridFocus grid) {
    const db::views::ResultGrid* g = grid_of(grid);
    if (!g || !shown_of(grid) || shown_of(grid)->columns.empty())
        return;
    const auto& cursor = cursor_of(grid);
    db::views::GridMarks marks;
    marks.cursor = cursor.cursor();
    marks.selection = cursor.selection();
    marks.focused = grid_focus_ == grid;
    if (grid == GridFocus::Data) {
        marks.staged = &table_editor_.staged();
        marks.page = &table_editor_.base();
    }
    db::views::draw_grid_marks(ctx.scene, *g, ctx.theme, marks);
    if (grid != GridFocus::Data)
        return;
    if (table_editor_.editing()) {
        if (const auto cell = table_editor_.edit_cell()) {
            const Rect r = g->cell_rect(*cell);
            table_editor_.move_input({r.x0 + 6, r.y0 + 2, r.x1 - 6, r.y1 - 2});
            ctx.scene.fill_rect(r, ctx.theme.field);
            ctx.scene.stroke_rect(r, 2, ctx.theme.focus);
            table_editor_.input().draw(ctx);
        }
    }
}

void DbClientApp::draw_grid_overlays(widget::DrawCtx& ctx) {
    if (grid_menu_.is_open())
        grid_menu_.menu().draw(ctx);
    if (viewer_.is_open())
        viewer_.draw(ctx.scene, ctx.text, ctx.theme, window_rect_);
    table_editor_.draw_leave_prompt(ctx, window_rect_, pointer_);
}

}  // namespace db_client::app
