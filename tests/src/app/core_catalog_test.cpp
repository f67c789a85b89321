// The action vocabulary per resource type: ids, labels, parameters, destructive marks,
// executions, payloads, and when each action is offered.
#include <gtest/gtest.h>

#include "app/action_catalog.h"
#include "app/operation.h"
#include "core_fixture.h"
#include "doc/db_action.h"
#include "doc/db_operation.h"

namespace db_client::app {
namespace {

using velm_actions::params::ActionArgs;
using velm_actions::resource::ActionSpec;
using velm_actions::resource::OperationExecution;

// Tests build actions from the catalog and compare them with expected text, one line per action,
// so a change to a label, a payload or the order shows up as a readable difference. The describe
// functions do the flattening, and the shared constants supply the fragments that recur in
// expected lines. Where a payload contains a random id, it is decoded and checked field by field
// instead. Some payloads are also passed to the application's run_now, to show that an action
// which can be described may still be refused when run. This one id stands for the connection
// throughout the fixed cases.
const std::string k_conn = "5a0f2a4e-8c1b-4d2e-9f3a-7b6c5d4e3f21";

// One line per action: id | label | D when destructive | parameter label / second text |
// execution | payload for the argument "ARG".
std::string describe(const ActionSpec& a) {
    // For example, renaming "Shop" gives "rename | Rename | - | value: Connection name / Shop |
    // typed | " followed by the JSON payload with "ARG" as the name.
    std::string line = a.id + " | " + a.label + " | " + (a.is_destructive() ? "D" : "-") + " | ";
    line += a.param() ? a.param()->name + ": " + a.param()->label + " / " + a.param()->second_text
                      : "-";
    line += " | ";
    if (a.is_typed()) {
        line += "typed";
    } else {
        // An action that is not typed has to hold an OperationExecution here; std::get throws for
        // any other alternative.
        const auto& o = std::get<OperationExecution>(a.target());
        line += o.kind + " mode " + std::to_string(o.mode);
    }
    // The same argument is passed to every action; one without a parameter shows no trace of "ARG"
    // in its payload.
    const auto payload = a.payload_for(ActionArgs::with_text("value", "ARG"));
    // A failed payload becomes part of the line instead of ending the test, so the comparison
    // shows the error text.
    line += " | " + (payload.ok() ? payload.value().payload : "error: " + payload.error());
    // Added only when there is a reason, so an expected line without this ending also states that
    // the action is enabled.
    if (a.disabled_reason()) {
        line += " | disabled " + a.disabled_reason()->code + ": " + a.disabled_reason()->message;
    }
    return line;
}

// Keeps the order of the actions, so the comparison fixes their number and sequence as well as
// their content.
std::vector<std::string> describe(const std::vector<ActionSpec>& actions) {
    std::vector<std::string> lines;
    for (const ActionSpec& a : actions) {
        lines.push_back(describe(a));
    }
    return lines;
}

db::ConnectionRecord record() {
    db::ConnectionRecord r;
    // Dereferenced unchecked, which is fine only while k_conn is a well-formed uuid. Its text form
    // has to come back unchanged, since the expected payloads are built from k_conn itself.
    r.id = *db::Uuid::parse(k_conn);
    r.name = "Shop";
    return r;
}

db::ConnectionRecord pinned_record() {
    db::ConnectionRecord r = record();
    r.tls.pinned_sha256 = "AB:CD";
    return r;
}

const std::string op_mode_1 = "db_client.operation mode 1";
const std::string op_mode_2 = "db_client.operation mode 2";
// The JSON member shared by most payloads, without braces, so that each expected line can put
// further members after it.
const std::string c = "\"connection_id\":\"" + k_conn + "\"";

TEST(Catalog, ActionsPerResourceType) {
    struct Case {
        const char* type;
        std::vector<ActionSpec> actions;
        std::vector<std::string> expected;
    };
    db::SavedQuery saved{*db::Uuid::parse("0b7c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e"), "Top",
                         "SELECT 9"};
    const std::vector<Case> cases = {
        {"connection, sample mode",
         catalog::connection_actions(record(), true),
         {"connect | Connect | - | - | " + op_mode_1 + " | {\"Connect\":{" + c + "}}"}},
        {"connection, document mode",
         catalog::connection_actions(record(), false),
         {"connect | Connect | - | - | " + op_mode_1 + " | {\"Connect\":{" + c + "}}",
          "remove | Remove saved connection | D | - | typed | {\"RemoveConnection\":{\"id\":\"" +
              k_conn + "\"}}",
          "rename | Rename | - | value: Connection name / Shop | typed | "
          "{\"RenameConnection\":{\"id\":\"" +
              k_conn + "\",\"name\":\"ARG\"}}"}},
        {"connection with a pinned certificate, sample mode",
         catalog::connection_actions(pinned_record(), true),
         {"connect | Connect | - | - | " + op_mode_1 + " | {\"Connect\":{" + c + "}}",
          "forget_pinned_certificate | Forget pinned certificate | - | - | " + op_mode_2 +
              " | {\"ForgetPinnedCertificate\":{" + c + "}}"}},
        {"database",
         catalog::database_actions(k_conn),
         {"focus | Show database | - | - | " + op_mode_2 + " | {\"FocusCatalog\":{" + c +
          ",\"schema\":null}}"}},
        {"schema",
         catalog::schema_actions(k_conn, "public"),
         {"focus | Show schema | - | - | " + op_mode_2 + " | {\"FocusCatalog\":{" + c +
          ",\"schema\":\"public\"}}"}},
        {"relation",
         catalog::relation_actions(k_conn, "main", "albums"),
         {"browse | Browse rows | - | - | " + op_mode_1 + " | {\"BrowseTable\":{" + c +
              ",\"schema\":\"main\",\"table\":\"albums\"}}",
          "export_all_csv | Export all rows to CSV | - | - | " + op_mode_1 +
              " | {\"ExportAllCsv\":{" + c +
              ",\"result_generation\":0,\"schema\":\"main\",\"table\":\"albums\"}}"}},
        {"transaction",
         catalog::transaction_actions(k_conn),
         {"begin | Begin transaction | - | - | " + op_mode_1 + " | {\"RunQuery\":{" + c +
              ",\"sql\":\"BEGIN\"}}",
          "commit | Commit transaction | D | - | " + op_mode_1 + " | {\"RunQuery\":{" + c +
              ",\"sql\":\"COMMIT\"}}",
          "rollback | Roll back transaction | D | - | " + op_mode_1 + " | {\"RunQuery\":{" + c +
              ",\"sql\":\"ROLLBACK\"}}"}},
        {"query result with rows",
         catalog::query_result_actions(k_conn, 7, true),
         {"show | Show query result | - | - | " + op_mode_2 + " | {\"ShowResult\":{" + c +
              ",\"result_generation\":7}}",
          "export_csv | Export CSV | - | - | " + op_mode_1 + " | {\"ExportCsv\":{" + c +
              ",\"result_generation\":7}}",
          "export_all_csv | Export all rows to CSV | - | - | " + op_mode_1 +
              " | {\"ExportAllCsv\":{" + c +
              ",\"result_generation\":7,\"schema\":\"\",\"table\":\"\"}}"}},
        {"query result without rows",
         catalog::query_result_actions(k_conn, 8, false),
         {"show | Show query result | - | - | " + op_mode_2 + " | {\"ShowResult\":{" + c +
          ",\"result_generation\":8}}"}},
        {"history entry",
         catalog::history_entry_actions(k_conn, 3),
         {"run | Run historical query | D | - | " + op_mode_1 + " | {\"RunHistory\":{" + c +
          ",\"generation\":3}}"}},
        {"saved query",
         catalog::saved_query_actions(k_conn, saved),
         {"run | Run saved query | D | - | " + op_mode_1 + " | {\"RunQuery\":{" + c +
              ",\"sql\":\"SELECT 9\"}}",
          "remove | Remove saved query | D | - | typed | "
          "{\"RemoveQuery\":{\"id\":\"0b7c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e\"}}"}},
        {"saved query without an active connection",
         catalog::saved_query_actions("", saved),
         {"run | Run saved query | D | - | " + op_mode_1 +
              " | {\"RunQuery\":{\"connection_id\":\"\",\"sql\":\"SELECT 9\"}}",
          "remove | Remove saved query | D | - | typed | "
          "{\"RemoveQuery\":{\"id\":\"0b7c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e\"}}"}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(describe(k.actions), k.expected) << k.type;
    }
    // Run anyway, the saved query without an active connection is refused.
    auto app = testing::sample_app();
    const auto orphan = catalog::saved_query_actions("", saved)[0].payload_for({});
    ASSERT_TRUE(orphan.ok());
    EXPECT_EQ(
        app->run_now(1, db::k_operation_kind, orphan.value().payload),
        velm_actions::operation::OperationAnswer::failed(std::string(k_invalid_connection_id)));
    // Typed payloads name the collaborative-action decoder.
    for (const ActionSpec& a : catalog::connection_actions(record(), false)) {
        if (a.is_typed()) {
            EXPECT_EQ(a.payload_for({}).value().name, "db_client.action");
        }
    }
}

TEST(Catalog, TextThatIsNotUtf8CannotBeDescribed) {
    // A database file may name its tables with any bytes; those actions are left out.
    const std::string bad = "caf\xE9";
    EXPECT_TRUE(catalog::relation_actions(k_conn, "main", bad).empty());
    EXPECT_TRUE(catalog::schema_actions(k_conn, bad).empty());
    db::SavedQuery saved{db::Uuid::random_v4(), "Bytes", "SELECT '" + bad + "'"};
    // "run" would carry the SQL text and is dropped, while "remove" carries only the id and can
    // still be described.
    EXPECT_EQ(describe(catalog::saved_query_actions(k_conn, saved)).size(), 1u);
    // A builder given such text answers with the encoding error instead of a payload.
    auto app = testing::sample_app();
    // The editor text is valid, so both workspace actions exist; the bad bytes arrive only with
    // the argument, as SQL for one and as the query's name for the other.
    const auto resource = catalog::workspace_resource(app->session(), "SELECT 1");
    for (const ActionSpec& a : resource.actions) {
        const auto payload = a.payload_for(ActionArgs::with_text("value", bad));
        // The id is printed to tell which of the actions accepted the bytes.
        ASSERT_FALSE(payload.ok()) << a.id;
        EXPECT_EQ(payload.error(), "database operation payload is serializable");
    }
}

TEST(Catalog, RelationTypes) {
    // The two relations differ in name and in the flag after it; the flag decides between table
    // and view.
    db::Relation table{"albums", false, {}, {}, {}, std::nullopt};
    db::Relation view{"track_catalog", true, {}, {}, {}, std::nullopt};
    EXPECT_EQ(catalog::relation_type(table), "database.table");
    EXPECT_EQ(catalog::relation_type(view), "database.view");
}

TEST(Catalog, WorkspaceResource) {
    auto app = testing::sample_app();
    // The sample's own id, read at run time, because the query payload has to name whichever
    // connection is active.
    const std::string active = app->session().active_record()->id.to_string();
    struct Case {
        const char* name;
        std::string editor;
        bool offers_save;
    };
    // White space alone counts as empty for offering the save, but text that is offered keeps its
    // surrounding white space: "  SELECT 1\n" is saved with both leading spaces and the line
    // break.
    const std::vector<Case> cases = {
        {"empty editor", "", false},
        {"white space only", "  \n\t \n", false},
        {"text", "  SELECT 1\n", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto resource = catalog::workspace_resource(app->session(), k.editor);
        EXPECT_EQ(resource.identifier, "database");
        EXPECT_EQ(resource.type, "database.workspace");
        EXPECT_EQ(resource.title, "Database");
        // Has to stop the test on a mismatch, since elements 0 and 1 are indexed below.
        ASSERT_EQ(resource.actions.size(), k.offers_save ? 2u : 1u);
        const ActionSpec& query = resource.actions[0];
        EXPECT_EQ(describe(query), "query | Run SQL | D | value: SQL query / SELECT … | " +
                                       op_mode_1 + " | {\"RunQuery\":{\"connection_id\":\"" +
                                       active + "\",\"sql\":\"ARG\"}}");
        EXPECT_TRUE(query.execution_value().has_value());
        if (!k.offers_save) {
            continue;
        }
        const ActionSpec& save = resource.actions[1];
        EXPECT_EQ(save.id, "save_query");
        EXPECT_EQ(save.label, "Save current query");
        EXPECT_FALSE(save.is_destructive());
        ASSERT_TRUE(save.param().has_value());
        EXPECT_EQ(save.param()->label, "Query name");
        EXPECT_EQ(save.param()->second_text, "Saved query");
        // A new id each time, the argument as name, the editor text as it was (untrimmed).
        const auto first = save.payload_for(ActionArgs::with_text("value", "Mine"));
        // Without an argument the name is empty rather than an error; "Saved query" from the
        // parameter does not take its place.
        const auto second = save.payload_for({});
        ASSERT_TRUE(first.ok() && second.ok());
        EXPECT_EQ(first.value().name, "db_client.action");
        // Decoded back into an action because the random id rules out comparing the payload as
        // text.
        const auto a = db::db_action_from_json(first.value().payload);
        const auto b = db::db_action_from_json(second.value().payload);
        ASSERT_TRUE(a.ok() && b.ok());
        // std::get throws unless the payload decoded to a SaveQuery, so the kind of action is
        // checked here as well.
        const auto& saved_a = std::get<db::SaveQuery>(a.value());
        const auto& saved_b = std::get<db::SaveQuery>(b.value());
        EXPECT_EQ(saved_a.name, "Mine");
        EXPECT_EQ(saved_b.name, "");
        EXPECT_EQ(saved_a.sql, k.editor);
        // Both payloads come from the same action object, so the id has to be made on each
        // payload_for call and not once when the action is built.
        EXPECT_NE(saved_a.id, saved_b.id);
        const auto id = db::Uuid::parse(saved_a.id);
        ASSERT_TRUE(id.has_value());
        // Parsing and printing gives back the same text, so the id is already in its canonical
        // form.
        EXPECT_EQ(id->to_string(), saved_a.id);
        // The version is the high half of byte 6: an id whose third group reads 4b6c has 0x4b
        // there, and 0x4b >> 4 is 4.
        EXPECT_EQ(id->bytes[6] >> 4, 4);  // version 4
    }
}

TEST(Catalog, WithoutAConnectionQueryIsOfferedDisabledAndRefusedIfRunAnyway) {
    auto app = build_empty_workspace({});
    const auto resource = catalog::workspace_resource(app->session(), "");
    // No text in the editor, so only "query" is listed; it stays in the list with a reason instead
    // of being left out.
    ASSERT_EQ(resource.actions.size(), 1u);
    const ActionSpec& query = resource.actions[0];
    ASSERT_TRUE(query.disabled_reason().has_value());
    EXPECT_EQ(query.disabled_reason()->code, "not_connected");
    EXPECT_EQ(query.disabled_reason()->message, "Open a saved connection before running SQL");
    const auto payload = query.payload_for(ActionArgs::with_text("value", "SELECT 1"));
    // The disabled mark does not stop the payload from being built, so run_now has to make its own
    // check of the connection.
    ASSERT_TRUE(payload.ok());
    EXPECT_EQ(
        app->run_now(1, db::k_operation_kind, payload.value().payload),
        velm_actions::operation::OperationAnswer::failed(std::string(k_invalid_connection_id)));
}

TEST(Catalog, ResourceInterfaceOfTheWindow) {
    velm_crdt::Document doc;
    auto app = testing::sample_app();
    app->sync_document(doc);  // seeds the editor, so "save_query" is offered
    namespace resource = velm_actions::resource;
    const auto own = app->resources(resource::ResourceListing::Own);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].identifier, "database");
    ASSERT_EQ(own[0].actions.size(), 2u);
    EXPECT_EQ(own[0].actions[1].id, "save_query");
    EXPECT_FALSE(own[0].actions[0].disabled_reason().has_value());
    // The same window lists nothing for presence, so the workspace appears under its own resources
    // alone.
    EXPECT_TRUE(app->resources(resource::ResourceListing::Presence).empty());
    const auto looked_up = app->lookup_resource("database");
    // Looked up by the identifier that the listing above reported; an unknown one gives an empty
    // result.
    ASSERT_TRUE(looked_up.has_value());
    EXPECT_EQ(looked_up->type, "database.workspace");
    EXPECT_FALSE(app->lookup_resource("no such resource").has_value());
    // interface_of gives null for an interface the object does not offer, so these checks show
    // that a host can find them through the widget alone.
    EXPECT_NE(velm_ui::widget::interface_of<resource::ResourceInterface>(*app), nullptr);
    EXPECT_NE(velm_ui::widget::interface_of<velm_actions::operation::OperationInterface>(*app),
              nullptr);
    auto* status = velm_ui::widget::interface_of<velm_ui::widget::StatusSource>(*app);
    // Has to stop the test, since the pointer is dereferenced next.
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->status_kind(), "success");
    // Compared with the session's current text instead of a literal, so rewording the status does
    // not break the test.
    EXPECT_EQ(status->status_text(), app->session().status().text);
}

}  // namespace
}  // namespace db_client::app
