// DbClientApp's accessibility tree and semantic requests. The tree is rebuilt from the state on
// every request; identifiers derive from ids and names, never positions, so a request may name a
// node that has gone since, and is then refused.
#include "app/db_client_app.h"

#include <utility>

#include "app/a11y_ids.h"
#include "app/data_tab.h"

namespace db_client::app {

namespace a11y = velm_ui::a11y;
using a11y::AccessNode;
using a11y::Role;
using a11y::SemanticKind;
using velm_ui::Rect;

namespace {

AccessNode node(Role role, std::string label, std::string id,
                std::optional<Rect> bounds = std::nullopt) {
    AccessNode n(role, std::move(label));
    n.id = std::move(id);
    n.bounds = bounds;
    return n;
}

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

bool activates(SemanticKind kind) {
    return kind == SemanticKind::Default || kind == SemanticKind::Press;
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

// The panel holds the query nodes whichever tab is active; only its label follows the tab. Their
// rectangles are those of the Query tab's last layout, so other tabs give them no bounds.
AccessNode tab_panel_node(const DbClientApp& app) {
    const db::Session& session = app.session();
    const QueryTab& query = app.query_tab_;
    const bool on_screen = session.tab() == db::ResultTab::Query;
    auto bounds = [on_screen](const Rect& r) { return on_screen ? shown(r) : std::nullopt; };
    AccessNode panel =
        node(Role::TabPanel, std::string(ids::tab_label(session.tab())), "db.tab-panel");

    AccessNode tools =
        node(Role::Toolbar, "Query tools", "db.query-toolbar", bounds(query.regions().toolbar));
    AccessNode run =
        node(Role::Button, "Run query", std::string(ids::k_run), bounds(query.run_rect()));
    run.description = "Shortcut: Control Enter";
    run.states.disabled = session.running().has_value() || !session.connected();
    tools.children.push_back(std::move(run));
    tools.children.push_back(node(Role::Button, "SQL snippets", std::string(ids::k_snippets),
                                  bounds(query.snippets_rect())));
    panel.children.push_back(std::move(tools));

    AccessNode editor = node(Role::TextEditor, "SQL query", std::string(ids::k_editor),
                             bounds(query.regions().editor));
    editor.value = query.editor().text();
    editor.states.focused = query.editor().focused();
    editor.states.focusable = true;
    panel.children.push_back(std::move(editor));

    if (session.tab() == db::ResultTab::Data) {
        AccessNode pages = node(Role::Toolbar, "Pages", "db.data.pager");
        pages.value = data_header_line(session);
        pages.children = data_pager_nodes(app.data_pager_, session);
        panel.children.push_back(std::move(pages));
    }

    if (const auto& result = session.query_result()) {
        AccessNode results =
            node(Role::Table, "Query results", "db.query-results", bounds(query.regions().results));
        results.value = db::summary_line(*result);
        panel.children.push_back(std::move(results));
    }

    const std::string status = app.bubble_text();
    AccessNode line = node(Role::Status, status, "db.status", bounds(query.regions().status));
    line.value = status;
    panel.children.push_back(std::move(line));
    return panel;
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

bool semantic_request(DbClientApp& app, std::string_view id, const a11y::SemanticRequest& req) {
    if (!app.connection_dialog_open()) {
        if (const std::optional<TrustQuestion> question = app.trust_question()) {
            const TrustChoice choice = app.trust_prompt().semantic_request(*question, id, req);
            app.answer_trust(choice);
            return choice != TrustChoice::None;
        }
    }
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
        if (activates(req.kind)) {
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
    if (id == k_export_all) {
        if (req.kind != SemanticKind::Default || app.save_dialog_open() ||
            app.session().exporting() || !app.session().page_result())
            return false;
        app.start_full_export(true);
        return true;
    }
    if (id.starts_with("db.data.")) {
        return data_pager_request(app.data_pager_, app.session(), id, req);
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
    if (toggle_visible()) {
        AccessNode toggle = node(Role::ToggleButton, "Toggle database navigator",
                                 std::string(ids::k_sidebar_toggle), toggle_rect());
        toggle.states.checked = navigator().effective_open();
        root.children.push_back(std::move(toggle));
    }
    return root;
}

bool DbClientApp::perform_semantic_action(std::string_view id, const a11y::SemanticRequest& req) {
    const bool taken = semantic_request(*this, id, req);
    if (taken)
        request_redraw();
    return taken;
}

bool DbClientApp::perform_action(const a11y::ActionRequest& req) {
    (void)req;
    return false;
}

std::vector<std::string> DbClientApp::control_ids() const {
    std::vector<std::string> out = {std::string(ids::k_new_connection),
                                    std::string(ids::k_sidebar_toggle), std::string(ids::k_run),
                                    std::string(ids::k_snippets), std::string(ids::k_editor)};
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
