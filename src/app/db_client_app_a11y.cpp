// DbClientApp's accessibility tree and semantic requests. The tree is rebuilt from the state on
// every request; identifiers derive from ids and names, never positions, so a request may name a
// node that has gone since, and is then refused.
#include "app/db_client_app.h"

#include <utility>

#include "app/a11y_ids.h"
#include "app/data_tab.h"
#include "app/grid_a11y.h"
#include "app/grid_cursor_a11y.h"
#include "app/structure_a11y.h"

namespace db_client::app {

namespace a11y = velm_ui::a11y;
using a11y::AccessNode;
using a11y::Role;
using a11y::SemanticKind;
using velm_ui::Rect;

namespace {

// Shared builder for nearly every node below. Bounds default to none, so a caller that omits them
// describes a node with no place on screen, such as the Connections list or the tab panel.
AccessNode node(Role role, std::string label, std::string id,
                std::optional<Rect> bounds = std::nullopt) {
    AccessNode n(role, std::move(label));
    n.id = std::move(id);
    n.bounds = bounds;
    return n;
}

// Each entry pairs a connection's index with its rectangle, so the search goes by that stored
// index and not by the place in the vector. An index without an entry yields no bounds, and the
// node is still built.
std::optional<Rect> rect_of(const std::vector<std::pair<std::size_t, Rect>>& rects,
                            std::size_t index) {
    for (const auto& [i, r] : rects) {
        if (i == index)
            return r;
    }
    return std::nullopt;
}

// Rectangles of parts not laid out (a hidden navigator, no result yet) are empty: no bounds then.
std::optional<Rect> shown(const Rect& r) {
    if (r.is_empty())
        return std::nullopt;
    return r;
}

// Used for connections, relations, the New connection button and the editor, which accept Press as
// well as Default. The other controls compare with Default themselves and refuse Press.
bool activates(SemanticKind kind) {
    return kind == SemanticKind::Default || kind == SemanticKind::Press;
}

// What the active connection is doing, said on its list item (AT-SPI has no such states).
std::optional<std::string> connection_state(const db::Session& session) {
    if (session.connected())
        return "connected";
    switch (session.status().kind) {
        case db::StatusKind::Working:
            return "connecting";
        case db::StatusKind::Error:
            return "failed";
        case db::StatusKind::Ready:
        case db::StatusKind::Success:
            break;
    }
    return std::nullopt;
}

AccessNode connection_item(const DbClientApp& app, std::size_t index) {
    const db::Session& session = app.session();
    const db::ConnectionRecord& record = session.connections()[index];
    // The item's identity follows the connection, not its position in the list.
    AccessNode item =
        node(Role::ListItem, record.name, record.id.to_string(), rect_of(app.row_rects(), index));
    AccessNode button = node(Role::Button, record.name, ids::connection_id(record.id),
                             rect_of(app.row_rects(), index));
    button.description = db::connection_subtitle(record);
    if (index == session.active_index()) {
        button.states.connected = session.connected();
        button.states.busy = session.running().has_value();
        item.description = connection_state(session);
    }
    item.children.push_back(std::move(button));
    if (!record.is_sample) {
        item.children.push_back(node(Role::Button, "Remove " + record.name,
                                     ids::remove_connection_id(record.id),
                                     rect_of(app.remove_rects(), index)));
    }
    return item;
}

AccessNode navigator_node(const DbClientApp& app) {
    AccessNode nav = node(Role::Region, "Database navigator", "db.sidebar",
                          shown(app.shell_regions().navigator));
    AccessNode list = node(Role::List, "Connections", "db.connections");
    for (std::size_t i = 0; i < app.session().connections().size(); ++i)
        list.children.push_back(connection_item(app, i));
    nav.children.push_back(std::move(list));

    AccessNode add = node(Role::Button, "New connection", std::string(ids::k_new_connection),
                          shown(app.new_connection_rect()));
    add.description = "Shortcut: Control N";
    nav.children.push_back(std::move(add));
    nav.children.push_back(app.schema_access_.node(app.schema_tree_,
                                                   shown(app.shell_regions().schema_area),
                                                   !app.shell_regions().navigator.is_empty()));
    return nav;
}

// The tabs come from k_tabs and only their rectangles from the layout, so a tab that has not been
// laid out keeps its node and its selected state but has no bounds.
AccessNode tab_list_node(const DbClientApp& app) {
    AccessNode tabs = node(Role::TabList, "Workspace views", "db.tabs");
    for (db::ResultTab tab : k_tabs) {
        std::optional<Rect> bounds;
        for (const auto& t : app.tab_rects()) {
            if (t.tab == tab)
                bounds = t.rect;
        }
        AccessNode t = node(Role::Tab, std::string(ids::tab_label(tab)), ids::tab_id(tab), bounds);
        t.states.selected = app.session().tab() == tab;
        tabs.children.push_back(std::move(t));
    }
    return tabs;
}

// The Data tab: its line and the page's grid, or the hint while there is none.
void add_data_nodes(const DbClientApp& app, AccessNode& panel) {
    const db::Session& session = app.session();
    const auto line = data_header_line(session);
    AccessNode label = node(Role::Label, line.value_or(k_data_placeholder), "db.data.line");
    panel.children.push_back(std::move(label));
    if (const auto& page = session.page_result()) {
        const std::uint64_t generation = session.page_generation();
        AccessNode table = grid_table_node(
            {"Table data", std::string(ids::k_data_results),
             [&session, generation]() -> const db::ResultSet* {
                 const auto& now = session.page_result();
                 return now && session.page_generation() == generation ? &*now : nullptr;
             },
             &*page, &app.data_grid_, true});
        // Staged edits are the table's value; the cursor is a child of its own.
        if (std::string edits = app.table_editor().line_text(); !edits.empty())
            table.value = std::move(edits);
        table.states.focused = app.grid_focus() == DbClientApp::GridFocus::Data;
        if (auto cursor = grid_cursor_node(app, true))
            table.children.push_back(std::move(*cursor));
        panel.children.push_back(std::move(table));
    }
}

// The query grid's "Load more" row while the result's rest is open; bounds while it is on screen.
std::optional<AccessNode> load_more_node(const db::Session& session, const QueryTab& query) {
    const db::QueryMore& more = session.query_more();
    const bool loading = more.state() == db::QueryMore::State::Loading;
    if (!more.can_load() && !loading)
        return std::nullopt;
    const std::optional<Rect>& drawn = query.load_more_row().drawn();
    AccessNode button =
        node(Role::Button, loading ? db::views::k_loading_more_label : db::k_load_more_label,
             std::string(k_load_more),
             drawn && session.tab() == db::ResultTab::Query ? shown(*drawn) : std::nullopt);
    button.states.disabled = loading || session.running().has_value();
    button.states.busy = loading;
    return button;
}

// The panel holds the active tab's nodes, and the status line in every tab.
AccessNode tab_panel_node(const DbClientApp& app) {
    const db::Session& session = app.session();
    const QueryTab& query = app.query_tab_;
    AccessNode panel =
        node(Role::TabPanel, std::string(ids::tab_label(session.tab())), "db.tab-panel");
    if (session.tab() != db::ResultTab::Query) {
        if (session.tab() == db::ResultTab::Data) {
            add_data_nodes(app, panel);
            // The pager sits in the table line, before the rows.
            AccessNode pages = node(Role::Toolbar, "Pages", "db.data.pager");
            pages.value = data_header_line(session);
            pages.children = data_pager_nodes(app.data_pager_, session);
            panel.children.insert(panel.children.begin() + (panel.children.empty() ? 0 : 1),
                                  std::move(pages));
        } else {
            for (AccessNode& n : structure_nodes(session))
                panel.children.push_back(std::move(n));
        }
        const std::string status = app.bubble_text();
        AccessNode line = node(Role::Status, status, "db.status");
        line.value = status;
        panel.children.push_back(std::move(line));
        return panel;
    }

    AccessNode tools =
        node(Role::Toolbar, "Query tools", "db.query-toolbar", shown(query.regions().toolbar));
    AccessNode run =
        node(Role::Button, "Run query", std::string(ids::k_run), shown(query.run_rect()));
    run.description = "Shortcut: Control Enter";
    run.states.disabled = session.running().has_value() || !session.connected();
    tools.children.push_back(std::move(run));
    tools.children.push_back(node(Role::Button, "SQL snippets", std::string(ids::k_snippets),
                                  shown(query.snippets_rect())));
    panel.children.push_back(std::move(tools));

    AccessNode editor = node(Role::TextEditor, "SQL query", std::string(ids::k_editor),
                             shown(query.regions().editor));
    editor.value = query.editor().text();
    editor.states.focused = query.editor().focused();
    editor.states.focusable = true;
    // The open completion list belongs under the one editor node.
    if (auto own = query.editor().accessibility()) {
        for (AccessNode& child : own->children)
            editor.children.push_back(std::move(child));
    }
    panel.children.push_back(std::move(editor));

    if (const auto& result = session.query_result()) {
        const std::uint64_t generation = session.result_generation();
        AccessNode results = grid_table_node(
            {"Query results", std::string(ids::k_query_results),
             [&session, generation]() -> const db::ResultSet* {
                 const auto& now = session.query_result();
                 return now && session.result_generation() == generation ? &*now : nullptr;
             },
             &*result, &query.grid(), true});
        results.value = session.query_more().summary(*result);
        results.description = results.value;
        results.states.focused = app.grid_focus() == DbClientApp::GridFocus::Query;
        if (auto cursor = grid_cursor_node(app, false))
            results.children.push_back(std::move(*cursor));
        if (std::optional<AccessNode> more = load_more_node(session, query))
            results.children.push_back(std::move(*more));
        panel.children.push_back(std::move(results));
    }

    const std::string status = app.bubble_text();
    AccessNode line = node(Role::Status, status, "db.status", shown(query.regions().status));
    line.value = status;
    panel.children.push_back(std::move(line));
    return panel;
}

// The question asked before a destructive statement, over the whole window.
AccessNode confirmation_node(const DbClientApp& app) {
    const Confirmation& question = app.confirmation();
    const ConfirmationLayout& l = question.last_layout();
    AccessNode dialog =
        node(Role::AlertDialog, "Run destructive statement?", "db.confirm", shown(l.panel));
    dialog.description = confirmation_connection_line(app.session().active_record()) + "\n" +
                         confirmation_excerpt(*app.pending_destructive());
    AccessNode cancel =
        node(Role::Button, "Cancel", std::string(ids::k_confirm_cancel), shown(l.cancel));
    cancel.states.focusable = true;
    cancel.states.focused = question.focused() == ConfirmChoice::Cancel;
    cancel.description = "Escape";
    AccessNode run = node(Role::Button, "Run", std::string(ids::k_confirm_run), shown(l.run));
    run.states.focusable = true;
    run.states.focused = question.focused() == ConfirmChoice::Run;
    run.description = "Shortcut: Control Enter";
    dialog.children.push_back(std::move(cancel));
    dialog.children.push_back(std::move(run));
    return dialog;
}

AccessNode workspace_node(const DbClientApp& app) {
    AccessNode workspace =
        node(Role::Region, "Database workspace", "db.workspace", app.shell_regions().main);
    workspace.children.push_back(tab_list_node(app));
    workspace.children.push_back(tab_panel_node(app));
    return workspace;
}

// Connections, schemas and relations of the navigator, by their identifiers.
bool navigator_request(DbClientApp& app, std::string_view id, const a11y::SemanticRequest& req) {
    const db::Session& session = app.session();
    if (auto uuid = ids::parse_remove_connection(id)) {
        if (req.kind != SemanticKind::Default)
            return false;
        const auto& list = session.connections();
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].id == *uuid) {
                app.remove_connection(i);
                return true;
            }
        }
        return false;
    }
    if (auto uuid = ids::parse_connection(id)) {
        if (!activates(req.kind))
            return false;
        if (app.guard_leave([&app, id = *uuid] { app.connect(id); }))
            return true;
        return !app.dispatch(db::op::Connect{uuid->to_string()}).has_value();
    }
    if (auto schema = ids::parse_schema(id)) {
        if (req.kind != SemanticKind::Default)
            return false;
        for (const auto& s : session.catalog().schemas) {
            if (s.name == *schema) {
                app.schema_tree_.toggle_schema(*schema);
                return true;
            }
        }
        return false;
    }
    if (auto table = ids::parse_table(id)) {
        if (!activates(req.kind) || !session.catalog().find(table->schema, table->relation))
            return false;
        app.open_relation(table->schema, table->relation);
        return true;
    }
    return false;
}

bool confirmation_request(DbClientApp& app, std::string_view id, const a11y::SemanticRequest& req) {
    const bool cancel = id == ids::k_confirm_cancel;
    if (!cancel && id != ids::k_confirm_run)
        return false;
    if (req.kind == SemanticKind::Focus) {
        app.focus_confirmation(cancel ? ConfirmChoice::Cancel : ConfirmChoice::Run);
        return true;
    }
    if (!activates(req.kind))
        return false;
    if (cancel)
        app.drop_pending();
    else
        app.confirm_pending();
    return true;
}

bool semantic_request(DbClientApp& app, std::string_view id, const a11y::SemanticRequest& req) {
    if (!app.connection_dialog_open()) {
        if (const std::optional<TrustQuestion> question = app.trust_question()) {
            const TrustChoice choice = app.trust_prompt().semantic_request(*question, id, req);
            app.answer_trust(choice);
            return choice != TrustChoice::None;
        }
    }
    // The question is modal: only its buttons answer while it is open.
    if (app.pending_destructive())
        return confirmation_request(app, id, req);
    if (app.connection_dialog_open()) {
        if (!id.starts_with("db.modal."))
            return false;
        auto outcome = app.connection_dialog().semantic_request(id, req);
        if (outcome.saved)
            app.save_connection(std::move(*outcome.saved));
        return outcome.taken || outcome.saved.has_value();
    }
    if (id.starts_with("db.connection") || id.starts_with(ids::k_schema_prefix) ||
        id.starts_with(ids::k_table_prefix)) {
        return navigator_request(app, id, req);
    }
    if (is_grid_id(id))
        return grid_semantic_request(app, id, req);
    if (id == ids::k_new_connection) {
        if (!activates(req.kind))
            return false;
        app.open_connection_dialog();
        return true;
    }
    if (id == ids::k_sidebar_toggle) {
        if (req.kind != SemanticKind::Default && req.kind != SemanticKind::Toggle)
            return false;
        app.toggle_navigator(app.narrow_window());
        return true;
    }
    if (id == ids::k_run) {
        if (req.kind != SemanticKind::Default)
            return false;
        app.run_editor_query();
        return true;
    }
    if (id == ids::k_snippets) {
        if (req.kind != SemanticKind::Default)
            return false;
        app.toggle_snippets_menu();
        return true;
    }
    if (id == ids::k_editor) {
        if (activates(req.kind) || req.kind == SemanticKind::Focus) {
            app.query_tab_.divider().has_focus = false;
            app.query_tab_.editor().set_focused(true);
            return true;
        }
        if (req.kind == SemanticKind::SetValue) {
            app.replace_editor_text(req.value);
            return true;
        }
        return false;
    }
    if (id == k_load_more) {
        if (req.kind != SemanticKind::Default)
            return false;
        return app.session().load_more();
    }
    if (id == k_export_all) {
        if (req.kind != SemanticKind::Default || app.save_dialog_open() ||
            app.session().exporting() || !app.session().page_result())
            return false;
        app.start_full_export(true);
        return true;
    }
    if (id.starts_with("db.data.")) {
        return data_pager_request(app.data_pager_, app.session(), app.page_guard(), id, req);
    }
    if (auto column = parse_grid_column(ids::k_query_results, id)) {
        const auto& result = app.session().query_result();
        if (!activates(req.kind) || !result || *column >= result->columns.size())
            return false;
        app.query_tab_.grid().toggle_sort(*column, *result);
        return true;
    }
    if (auto column = parse_grid_column(ids::k_data_results, id)) {
        const auto& page = app.session().page_result();
        if (!activates(req.kind) || !page || *column >= page->columns.size())
            return false;
        // The Data tab sorts on the server, as a header click does.
        app.session().sort_page(page->columns[*column]);
        return true;
    }
    if (auto tab = ids::tab_of(id)) {
        if (req.kind != SemanticKind::Default)
            return false;
        app.select_tab(*tab);
        return true;
    }
    return false;
}

}  // namespace

std::optional<AccessNode> DbClientApp::accessibility() const {
    if (connection_dialog_open())
        return connection_dialog().accessibility();
    if (const std::optional<TrustQuestion> question = trust_question())
        return trust_prompt_.accessibility(*question);
    // Without connections the empty state's own nodes stand for the window.
    if (session_.connections().empty())
        return std::nullopt;
    AccessNode root(Role::Window, "Database Client");
    root.description = "Collaborative database connections and SQL workspace";
    root.bounds = shell_regions().window;
    root.children.push_back(navigator_node(*this));
    root.children.push_back(workspace_node(*this));
    if (auto dialog = grid_dialog_node(*this))
        root.children.push_back(std::move(*dialog));
    if (auto menu = grid_menu_.accessibility())
        root.children.push_back(std::move(*menu));
    if (toggle_visible()) {
        AccessNode toggle = node(Role::ToggleButton, "Toggle database navigator",
                                 std::string(ids::k_sidebar_toggle), toggle_rect());
        toggle.states.checked = navigator().effective_open();
        root.children.push_back(std::move(toggle));
    }
    if (pending_destructive())
        root.children.push_back(confirmation_node(*this));
    return root;
}

bool DbClientApp::perform_semantic_action(std::string_view id, const a11y::SemanticRequest& req) {
    // The result decides the redraw: a refused request leaves the window as it is, an accepted one
    // schedules a repaint.
    const bool taken = semantic_request(*this, id, req);
    if (taken)
        request_redraw();
    return taken;
}

// Refuses every request of this form. Controls are operated by identifier through
// perform_semantic_action instead.
bool DbClientApp::perform_action(const a11y::ActionRequest& req) {
    (void)req;
    return false;
}

std::vector<std::string> DbClientApp::control_ids() const {
    std::vector<std::string> out = {std::string(ids::k_new_connection),
                                    std::string(ids::k_sidebar_toggle),
                                    std::string(ids::k_run),
                                    std::string(ids::k_snippets),
                                    std::string(ids::k_editor),
                                    std::string(ids::k_confirm_cancel),
                                    std::string(ids::k_confirm_run)};
    for (db::ResultTab tab : k_tabs)
        out.push_back(ids::tab_id(tab));
    for (const auto& record : session_.connections()) {
        out.push_back(ids::connection_id(record.id));
        if (!record.is_sample)
            out.push_back(ids::remove_connection_id(record.id));
    }
    return out;
}

}  // namespace db_client::app
