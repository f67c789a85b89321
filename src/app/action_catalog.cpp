#include "app/action_catalog.h"

#include <utility>

#include "doc/db_action_codec.h"
#include "doc/db_operation.h"

namespace db_client::app::catalog {

namespace {

namespace op = db::op;
namespace mode = velm_actions::operation;
using velm_actions::Outcome;
using velm_actions::action::EncodedAction;
using velm_actions::params::ActionArgs;

EncodedAction encode_operation(const db::DbClientOperation& operation) {
    return {std::string(db::k_operation_kind), db::to_json(operation)};
}

ActionSpec operation(std::string id, std::string label, const db::DbClientOperation& operation,
                     mode::ExecutionMode execution_mode) {
    return ActionSpec::operation(std::move(id), std::move(label), encode_operation(operation),
                                 execution_mode);
}

ActionSpec typed(std::string id, std::string label, const db::DbAction& action) {
    return ActionSpec::typed(std::move(id), std::move(label), db::encode(action));
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view k_space = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(k_space);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(k_space) - first + 1);
}

}  // namespace

std::string active_connection_id(const db::Session& session) {
    const db::ConnectionRecord* active = session.active_record();
    return active ? active->id.to_string() : std::string();
}

ResourceDescription workspace_resource(const db::Session& session, std::string_view editor_text) {
    ResourceDescription resource;
    resource.identifier = std::string(k_workspace_id);
    resource.type = std::string(k_type_workspace);
    resource.title = "Database";

    std::string conn = active_connection_id(session);
    ActionSpec query = ActionSpec::operation_with(
        "query", "Run SQL", std::string(db::k_operation_kind), mode::k_mode_tracked,
        [conn](const ActionArgs& args) -> Outcome<EncodedAction> {
            return velm_actions::resource::enforce_operation_type(
                encode_operation(op::RunQuery{conn, args.text("value")}), db::k_operation_kind);
        });
    query.parameter("SQL query", "SELECT …")
        .destructive()
        .execution(velm_actions::resource::Execution::RevealWindow);
    if (!session.connected()) {
        query.disabled("not_connected", "Open a saved connection before running SQL");
    }
    resource.actions.push_back(std::move(query));

    if (!trimmed(editor_text).empty()) {
        std::string sql(editor_text);
        ActionSpec save = ActionSpec::typed_with(
            "save_query", "Save current query", std::string(db::k_action_name),
            [sql](const ActionArgs& args) -> Outcome<EncodedAction> {
                return db::encode(
                    db::SaveQuery{db::Uuid::random_v4().to_string(), args.text("value"), sql});
            });
        save.parameter("Query name", "Saved query");
        resource.actions.push_back(std::move(save));
    }
    return resource;
}

std::vector<ActionSpec> connection_actions(const db::ConnectionRecord& record, bool sample_mode) {
    const std::string conn = record.id.to_string();
    std::vector<ActionSpec> actions;
    actions.push_back(operation("connect", "Connect", op::Connect{conn}, mode::k_mode_tracked));
    if (!sample_mode) {
        actions.push_back(
            typed("remove", "Remove saved connection", db::RemoveConnection{conn}).destructive());
        ActionSpec rename = ActionSpec::typed_with(
            "rename", "Rename", std::string(db::k_action_name),
            [conn](const ActionArgs& args) -> Outcome<EncodedAction> {
                return db::encode(db::RenameConnection{conn, args.text("value")});
            });
        rename.parameter("Connection name", record.name);
        actions.push_back(std::move(rename));
    }
    return actions;
}

std::vector<ActionSpec> database_actions(std::string_view conn) {
    std::vector<ActionSpec> actions;
    actions.push_back(operation("focus", "Show database",
                                op::FocusCatalog{std::string(conn), std::nullopt},
                                mode::k_mode_immediate));
    return actions;
}

std::vector<ActionSpec> schema_actions(std::string_view conn, std::string_view schema) {
    std::vector<ActionSpec> actions;
    actions.push_back(operation("focus", "Show schema",
                                op::FocusCatalog{std::string(conn), std::string(schema)},
                                mode::k_mode_immediate));
    return actions;
}

std::vector<ActionSpec> relation_actions(std::string_view conn, std::string_view schema,
                                         std::string_view relation) {
    std::vector<ActionSpec> actions;
    actions.push_back(
        operation("browse", "Browse rows",
                  op::BrowseTable{std::string(conn), std::string(schema), std::string(relation)},
                  mode::k_mode_tracked));
    return actions;
}

std::string_view relation_type(const db::Relation& relation) {
    return relation.is_view ? k_type_view : k_type_table;
}

std::vector<ActionSpec> transaction_actions(std::string_view conn) {
    const std::string c(conn);
    std::vector<ActionSpec> actions;
    actions.push_back(
        operation("begin", "Begin transaction", op::RunQuery{c, "BEGIN"}, mode::k_mode_tracked));
    actions.push_back(
        operation("commit", "Commit transaction", op::RunQuery{c, "COMMIT"}, mode::k_mode_tracked)
            .destructive());
    actions.push_back(operation("rollback", "Roll back transaction", op::RunQuery{c, "ROLLBACK"},
                                mode::k_mode_tracked)
                          .destructive());
    return actions;
}

std::vector<ActionSpec> query_result_actions(std::string_view conn, std::uint64_t generation,
                                             bool returns_rows) {
    const std::string c(conn);
    std::vector<ActionSpec> actions;
    actions.push_back(operation("show", "Show query result", op::ShowResult{c, generation},
                                mode::k_mode_immediate));
    if (returns_rows) {
        actions.push_back(operation("export_csv", "Export CSV", op::ExportCsv{c, generation},
                                    mode::k_mode_tracked));
    }
    return actions;
}

std::vector<ActionSpec> history_entry_actions(std::string_view conn, std::uint64_t generation) {
    std::vector<ActionSpec> actions;
    actions.push_back(operation("run", "Run historical query",
                                op::RunHistory{std::string(conn), generation}, mode::k_mode_tracked)
                          .destructive());
    return actions;
}

std::vector<ActionSpec> saved_query_actions(std::string_view active_conn,
                                            const db::SavedQuery& query) {
    std::vector<ActionSpec> actions;
    actions.push_back(operation("run", "Run saved query",
                                op::RunQuery{std::string(active_conn), query.sql},
                                mode::k_mode_tracked)
                          .destructive());
    actions.push_back(
        typed("remove", "Remove saved query", db::RemoveQuery{query.id.to_string()}).destructive());
    return actions;
}

}  // namespace db_client::app::catalog
