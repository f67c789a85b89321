// Semantic requests on the sample window: which requests are taken, which refused, and what each
// taken one did. Runs the real sample workspace (SQLite in memory) on its worker.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/connection_dialog.h"
#include "app/db_client_app.h"
#include "core_fixture.h"
#include "crdt/document.h"
#include "doc/workspace.h"

namespace db_client::app {
namespace {

using velm_ui::a11y::AccessNode;
using velm_ui::a11y::SemanticKind;
using velm_ui::a11y::SemanticRequest;

// Tests build a Window, then send requests by node id through perform_semantic_action or read the
// tree from accessibility, and compare the outcome with the session, the dialog and the widgets.
// The document and the application are synced on construction, so text set by a request can be
// read back from both. Statements finish in the background: wait() comes before a settled state is
// checked and is left out where a running statement has to be seen. Ids holding a connection's
// uuid are looked up by the connection's name.
struct Window {
    velm_crdt::Document doc;
    // Declared after doc so that it is destroyed first, while the document it was synced with
    // still exists.
    std::unique_ptr<DbClientApp> app = testing::sample_app();

    Window() { app->sync_document(doc); }
    db::Uuid id_of(std::string_view name) const {
        for (const auto& r : app->session().connections()) {
            if (r.name == name)
                return r.id;
        }
        // Records the failure without stopping the test, then returns a default id that the caller
        // goes on to use.
        ADD_FAILURE() << "no connection " << name;
        return {};
    }
    // A second in-memory connection; saving it in sample mode makes it active and connected.
    void add_scratch() {
        db::ConnectionRecord record;
        record.id = db::Uuid::random_v4();
        record.name = "Scratch";
        record.engine = db::Engine::Sqlite;
        record.file_path = ":memory:";
        app->save_connection(record);
    }
};

const std::string k_sample = "Sample \u00b7 chinook";
const std::string k_analytics = "Analytics \u00b7 prod";
// A NUL character separates schema from table. It is appended as a char because a plain literal
// holding it would be cut off there on conversion to std::string.
const std::string k_table = std::string("db.table:main") + '\0' + "tracks";

// Table of requests, one per row: an optional setup, the target id, the kind and value sent,
// whether it must be taken, and an optional check afterwards. Refused rows often carry a check
// too, to show that the refusal changed nothing.
TEST(SemanticRequests, AreTakenOrRefusedAsTheControlSays) {
    using Setup = std::function<void(Window&)>;
    using Id = std::function<std::string(const Window&)>;
    using Check = std::function<void(Window&)>;
    // The inner lambda copies the id, since the parameter is gone by the time a row is evaluated.
    // It stays a std::string throughout, which keeps the NUL inside a table address.
    auto fixed = [](std::string id) { return [id](const Window&) { return id; }; };
    auto open_dialog = [](Window& w) { w.app->open_connection_dialog(); };
    struct Case {
        const char* what;
        Setup setup;
        // A function rather than a string, because a connection's uuid can be read only from the
        // window built for that row.
        Id id;
        SemanticKind kind;
        std::string value;
        bool taken;
        Check check;
    };
    const Case cases[] = {
        // The dialog takes everything while open.
        {"run while the dialog is open", open_dialog, fixed("db.query.run"), SemanticKind::Default,
         "", false,
         [](Window& w) {
             // Both halves matter: no query started, and the refused request did not close the
             // dialog either.
             EXPECT_FALSE(w.app->session().running());
             EXPECT_TRUE(w.app->connection_dialog_open());
         }},
        {"tab while the dialog is open", open_dialog, fixed("db.tab:data"), SemanticKind::Default,
         "", false, [](Window& w) { EXPECT_EQ(w.app->session().tab(), db::ResultTab::Query); }},
        {"dialog cancel", open_dialog, fixed("db.modal.cancel"), SemanticKind::Default, "", true,
         [](Window& w) { EXPECT_FALSE(w.app->connection_dialog_open()); }},
        {"dialog save adds the connection", open_dialog, fixed("db.modal.save"),
         SemanticKind::Default, "", true,
         [](Window& w) {
             EXPECT_FALSE(w.app->connection_dialog_open());
             // The sample workspace starts with three connections, so saving the dialog's makes
             // four.
             EXPECT_EQ(w.app->session().connections().size(), 4u);
         }},
        // Connections.
        {"connect by id", [](Window& w) { w.add_scratch(); },
         [](const Window& w) { return "db.connection:" + w.id_of(k_sample).to_string(); },
         SemanticKind::Press, "", true,
         [](Window& w) { EXPECT_EQ(w.app->session().active_index(), 0u); }},
        {"connect with a toggle", nullptr,
         [](const Window& w) { return "db.connection:" + w.id_of(k_sample).to_string(); },
         SemanticKind::Toggle, "", false, nullptr},
        {"connect a malformed id", nullptr, fixed("db.connection:not-a-uuid"),
         SemanticKind::Default, "", false, nullptr},
        {"connect an unknown id", nullptr,
         fixed("db.connection:00000000-0000-4000-8000-000000000000"), SemanticKind::Default, "",
         false, nullptr},
        {"remove by id", nullptr,
         [](const Window& w) { return "db.connection.remove:" + w.id_of(k_analytics).to_string(); },
         SemanticKind::Default, "", true,
         [](Window& w) {
             // ASSERT rather than EXPECT, because the next line indexes element 1 and needs two
             // connections to be left.
             ASSERT_EQ(w.app->session().connections().size(), 2u);
             EXPECT_NE(w.app->session().connections()[1].name, k_analytics);
         }},
        {"remove with a press", nullptr,
         [](const Window& w) { return "db.connection.remove:" + w.id_of(k_analytics).to_string(); },
         SemanticKind::Press, "", false,
         [](Window& w) { EXPECT_EQ(w.app->session().connections().size(), 3u); }},
        {"remove an unknown id", nullptr,
         fixed("db.connection.remove:00000000-0000-4000-8000-000000000000"), SemanticKind::Default,
         "", false, nullptr},
        {"the connection list itself", nullptr, fixed("db.connections"), SemanticKind::Default, "",
         false, nullptr},
        // Schema tree.
        {"toggle a schema", nullptr, fixed("db.schema:main"), SemanticKind::Default, "", true,
         [](Window& w) { EXPECT_FALSE(w.app->schema_tree_.schema_expanded("main")); }},
        {"a schema that is not there", nullptr, fixed("db.schema:other"), SemanticKind::Default, "",
         false, nullptr},
        {"open a table", nullptr, fixed(k_table), SemanticKind::Press, "", true,
         [](Window& w) {
             // Opening a table has two effects, the highlighted row in the tree and the session's
             // browse target, and they have to name the same relation. The address "main", NUL,
             // "tracks" splits into exactly these two parts.
             EXPECT_EQ(w.app->schema_tree_.selection(), (db::RelationRef{"main", "tracks"}));
             EXPECT_EQ(w.app->session().browse_target(), (db::RelationRef{"main", "tracks"}));
         }},
        {"a table that is not there", nullptr, fixed(std::string("db.table:main") + '\0' + "nope"),
         SemanticKind::Default, "", false, nullptr},
        {"a table address without its separator", nullptr, fixed("db.table:maintracks"),
         SemanticKind::Default, "", false, nullptr},
        // Window controls.
        {"new connection", nullptr, fixed("db.new-connection"), SemanticKind::Press, "", true,
         [](Window& w) { EXPECT_TRUE(w.app->connection_dialog_open()); }},
        {"new connection with a toggle", nullptr, fixed("db.new-connection"), SemanticKind::Toggle,
         "", false, [](Window& w) { EXPECT_FALSE(w.app->connection_dialog_open()); }},
        {"navigator toggle", nullptr, fixed("db.sidebar.toggle"), SemanticKind::Toggle, "", true,
         [](Window& w) { EXPECT_FALSE(w.app->navigator().effective_open()); }},
        {"navigator toggle with a press", nullptr, fixed("db.sidebar.toggle"), SemanticKind::Press,
         "", false, [](Window& w) { EXPECT_TRUE(w.app->navigator().effective_open()); }},
        {"run the editor's query", nullptr, fixed("db.query.run"), SemanticKind::Default, "", true,
         [](Window& w) { EXPECT_TRUE(w.app->session().running()); }},
        {"run with a press", nullptr, fixed("db.query.run"), SemanticKind::Press, "", false,
         [](Window& w) { EXPECT_FALSE(w.app->session().running()); }},
        {"snippets", nullptr, fixed("db.query.snippets"), SemanticKind::Default, "", true,
         [](Window& w) { EXPECT_TRUE(w.app->query_tab_.snippets_open()); }},
        {"focus the editor", nullptr, fixed("db.editor.sql"), SemanticKind::Press, "", true,
         [](Window& w) { EXPECT_TRUE(w.app->query_tab_.editor().focused()); }},
        {"set the editor's text", nullptr, fixed("db.editor.sql"), SemanticKind::SetValue,
         "SELECT 42", true,
         [](Window& w) {
             // The new text has to reach the shared document as well as the editor widget;
             // checking one alone would miss a lost sync between them.
             EXPECT_EQ(db::read_editor_text(w.doc), "SELECT 42");
             EXPECT_EQ(w.app->query_tab_.editor().text(), "SELECT 42");
         }},
        {"step the editor", nullptr, fixed("db.editor.sql"), SemanticKind::Increment, "", false,
         nullptr},
        {"the Data tab", nullptr, fixed("db.tab:data"), SemanticKind::Default, "", true,
         [](Window& w) { EXPECT_EQ(w.app->session().tab(), db::ResultTab::Data); }},
        {"the Structure tab", nullptr, fixed("db.tab:structure"), SemanticKind::Default, "", true,
         [](Window& w) { EXPECT_EQ(w.app->session().tab(), db::ResultTab::Structure); }},
        {"a tab by its label", nullptr, fixed("db.tab:Data"), SemanticKind::Default, "", false,
         [](Window& w) { EXPECT_EQ(w.app->session().tab(), db::ResultTab::Query); }},
        {"a tab with a press", nullptr, fixed("db.tab:data"), SemanticKind::Press, "", false,
         nullptr},
        {"an unknown control", nullptr, fixed("db.nothing"), SemanticKind::Default, "", false,
         nullptr},
        {"the status line", nullptr, fixed("db.status"), SemanticKind::Default, "", false, nullptr},
    };
    // Each row gets its own window, so a connection removed or a tab switched in one row cannot
    // affect the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Window w;
        // Lets the startup work finish first; otherwise a row that checks running() could see that
        // work instead of its own.
        w.app->session().wait();
        if (c.setup) {
            c.setup(w);
            w.app->session().wait();
        }
        // Evaluated after the setup, so it can name a connection that the setup added.
        const std::string id = c.id(w);
        // Clears redraws requested by startup and setup, so that a flag seen below comes from the
        // request itself.
        w.app->clear_redraw();
        EXPECT_EQ(w.app->perform_semantic_action(id, SemanticRequest{c.kind, c.value}), c.taken);
        // Every taken request redraws.
        if (c.taken) {
            EXPECT_TRUE(w.app->redraw_requested());
        }
        if (c.check) {
            // Runs before the final wait, which is what lets the row for the editor's query still
            // see running() as true.
            c.check(w);
        }
        w.app->session().wait();
    }
}

TEST(SemanticRequests, WithoutConnectionsTheEmptyStateStandsIn) {
    auto app = build_empty_workspace({});
    // With no connections there is no tree at all, yet the request for a new connection is still
    // taken by its id.
    EXPECT_EQ(app->accessibility(), std::nullopt);
    EXPECT_TRUE(app->perform_semantic_action("db.new-connection", {SemanticKind::Default, ""}));
    EXPECT_TRUE(app->connection_dialog_open());
    // The dialog's subtree alone, from then on.
    auto tree = app->accessibility();
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->role, velm_ui::a11y::Role::Dialog);
}

// Appends the label, description, value and id of a node and its descendants, depth first, each
// ended by a newline so that two neighbouring fields cannot join into a false match. A text field
// added to AccessNode has to be added here too, or the password search will not cover it.
void collect_text(const AccessNode& node, std::string& out) {
    out += node.label + "\n" + node.description.value_or("") + "\n" + node.value.value_or("") +
           "\n" + node.id.value_or("") + "\n";
    for (const auto& child : node.children)
        collect_text(child, out);
}

TEST(AccessibilityTree, NeverHoldsAPassword) {
    Window w;
    w.app->open_connection_dialog();
    // Typed straight into the field, so the first search below runs while the open dialog holds
    // the password.
    w.app->connection_dialog().input(k_field_password).set_text("hunter2-secret");
    auto tree = w.app->accessibility();
    ASSERT_TRUE(tree);
    std::string text;
    collect_text(*tree, text);
    EXPECT_EQ(text.find("hunter2-secret"), std::string::npos);
    // Saved: the connection's nodes do not carry it either.
    EXPECT_TRUE(w.app->perform_semantic_action("db.modal.save", {SemanticKind::Default, ""}));
    tree = w.app->accessibility();
    ASSERT_TRUE(tree);
    text.clear();
    collect_text(*tree, text);
    EXPECT_EQ(text.find("hunter2-secret"), std::string::npos);
    w.app->session().wait();
}

TEST(AccessibilityTree, FollowsTheSessionsState) {
    Window w;
    w.app->session().wait();
    // Depth-first search by id that returns null when no node matches. The result points into the
    // tree passed in, so it is looked up again after every reassignment of tree instead of being
    // kept.
    auto find = [](const AccessNode& root, std::string_view id) {
        // Held in a std::function captured by reference, so that the lambda can call itself.
        std::function<const AccessNode*(const AccessNode&)> walk =
            [&](const AccessNode& n) -> const AccessNode* {
            // A node without an id compares unequal to any text, so such nodes are passed over but
            // their children are still searched.
            if (n.id == id)
                return &n;
            for (const auto& c : n.children) {
                if (const AccessNode* f = walk(c))
                    return f;
            }
            return nullptr;
        };
        return walk(root);
    };
    auto tree = *w.app->accessibility();
    // The sample connection has a result from startup; the later check that this node is gone
    // relies on it having been here.
    ASSERT_TRUE(find(tree, "db.query-results"));
    EXPECT_FALSE(find(tree, "db.query.run")->states.disabled);
    const std::string sample_button = "db.connection:" + w.id_of(k_sample).to_string();
    EXPECT_TRUE(find(tree, sample_button)->states.connected);
    // The tree offers no remove node for the sample connection.
    EXPECT_FALSE(find(tree, "db.connection.remove:" + w.id_of(k_sample).to_string()));

    // While a statement runs, Run is disabled and the active connection is busy.
    w.app->run_sql("SELECT 1");
    // Read before wait(), while the statement still counts as running.
    tree = *w.app->accessibility();
    EXPECT_TRUE(find(tree, "db.query.run")->states.disabled);
    EXPECT_TRUE(find(tree, sample_button)->states.busy);
    w.app->session().wait();

    // Connected elsewhere: the first connection's node drops its flags.
    w.add_scratch();
    w.app->session().wait();
    tree = *w.app->accessibility();
    EXPECT_FALSE(find(tree, sample_button)->states.connected);
    EXPECT_TRUE(find(tree, "db.connection:" + w.id_of("Scratch").to_string())->states.connected);
    // A new connection without a result: no results node.
    EXPECT_FALSE(find(tree, "db.query-results"));

    // Not connected (the connection failed): Run is disabled.
    w.app->save_connection(testing::unreachable_sqlite_record());
    w.app->session().wait();
    // Stops here if the connection unexpectedly opened, because the disabled state below would
    // then have a different cause.
    ASSERT_FALSE(w.app->session().connected());
    tree = *w.app->accessibility();
    EXPECT_TRUE(find(tree, "db.query.run")->states.disabled);
}

}  // namespace
}  // namespace db_client::app
