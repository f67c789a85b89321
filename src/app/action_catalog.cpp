#include "app/action_catalog.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "doc/db_action_codec.h"
#include "doc/db_operation.h"

namespace db_client::app::catalog {

namespace {

namespace op = db::op;
namespace mode = velm_actions::operation;
using velm_actions::Outcome;
using velm_actions::action::EncodedAction;
using velm_actions::params::ActionArgs;

constexpr std::string_view k_not_serializable = "database operation payload is serializable";

// The JSON writer refuses text that is not UTF-8 (a relation name read from a database file
// can be any bytes); such an action cannot be described, so it is left out.
std::optional<EncodedAction> encode_operation(const db::DbClientOperation& operation) {
    try {
        return EncodedAction{std::string(db::k_operation_kind), db::to_json(operation)};
    } catch (const nlohmann::json::exception&) {
        // Only JSON library errors become an empty result; other exceptions pass through to the
        // caller.
        return std::nullopt;
    }
}

std::optional<EncodedAction> encode_action(const db::DbAction& action) {
    try {
        return db::encode(action);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Used by the callbacks, where the action is already on offer and can no longer be left out, so a
// failed encoding has to surface as an error.
Outcome<EncodedAction> built(std::optional<EncodedAction> encoded) {
    if (!encoded) {
        return velm_actions::Error{std::string(k_not_serializable)};
    }
    return std::move(*encoded);
}

// Collects the actions whose fixed payload could be encoded.
class Actions {
  public:
    // A failed encoding adds nothing and still returns the builder, so the chain goes on and the
    // remaining actions are kept. Callers therefore cannot rely on a fixed list length or on
    // positions in it.
    Actions& operation(std::string id, std::string label, const db::DbClientOperation& operation,
                       mode::ExecutionMode execution_mode, bool destructive = false) {
        if (auto encoded = encode_operation(operation)) {
            list_.push_back(ActionSpec::operation(std::move(id), std::move(label),
                                                  std::move(*encoded), execution_mode)
                                .destructive(destructive));
        }
        return *this;
    }
    Actions& typed(std::string id, std::string label, const db::DbAction& action,
                   bool destructive = false) {
        if (auto encoded = encode_action(action)) {
            list_.push_back(ActionSpec::typed(std::move(id), std::move(label), std::move(*encoded))
                                .destructive(destructive));
        }
        return *this;
    }
    // Takes a finished spec without any encoding check; specs with a parameter come this way
    // because their payload does not exist yet.
    Actions& add(ActionSpec spec) {
        list_.push_back(std::move(spec));
        return *this;
    }
    // Moves the list out, so this must be the last call on the builder.
    std::vector<ActionSpec> take() { return std::move(list_); }

  private:
    std::vector<ActionSpec> list_;
};

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view k_space = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(k_space);
    if (first == std::string_view::npos) {
        return {};
    }
    // A non-space character is known to exist here, so the second search cannot fail. For "  a b "
    // first is 2 and the last match is 4, giving length 3 and "a b". Inner spaces stay.
    return text.substr(first, text.find_last_not_of(k_space) - first + 1);
}

}  // namespace

std::string active_connection_id(const db::Session& session) {
    const db::ConnectionRecord* active = session.active_record();
    // A null record yields an empty string, which workspace_resource() then puts in the query
    // payload as the connection.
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
            auto encoded = built(encode_operation(op::RunQuery{conn, args.text("value")}));
            if (!encoded) {
                return encoded;
            }
            return velm_actions::resource::enforce_operation_type(std::move(encoded).value(),
                                                                  db::k_operation_kind);
        });
    query.parameter("SQL query", "SELECT …")
        .destructive()
        .execution(velm_actions::resource::Execution::RevealWindow);
    // The action stays in the list with a reason attached, so it can be seen while it is
    // unavailable.
    if (!session.connected()) {
        query.disabled("not_connected", "Open a saved connection before running SQL");
    }
    resource.actions.push_back(std::move(query));

    // Trimming serves only this test; the text is saved with its surrounding whitespace intact.
    if (!trimmed(editor_text).empty()) {
        // An owned copy is needed because editor_text is a view that may be gone when the callback
        // runs. The saved SQL is thus the text at build time, not at invocation.
        std::string sql(editor_text);
        ActionSpec save = ActionSpec::typed_with(
            "save_query", "Save current query", std::string(db::k_action_name),
            [sql](const ActionArgs& args) -> Outcome<EncodedAction> {
                return built(encode_action(
                    db::SaveQuery{db::Uuid::random_v4().to_string(), args.text("value"), sql}));
            });
        save.parameter("Query name", "Saved query");
        resource.actions.push_back(std::move(save));
    }
    return resource;
}

std::vector<ActionSpec> connection_actions(const db::ConnectionRecord& record, bool sample_mode) {
    const std::string conn = record.id.to_string();
    Actions actions;
    actions.operation("connect", "Connect", op::Connect{conn}, mode::k_mode_tracked);
    if (!sample_mode) {
        actions.typed("remove", "Remove saved connection", db::RemoveConnection{conn}, true);
        ActionSpec rename = ActionSpec::typed_with(
            "rename", "Rename", std::string(db::k_action_name),
            [conn](const ActionArgs& args) -> Outcome<EncodedAction> {
                return built(encode_action(db::RenameConnection{conn, args.text("value")}));
            });
        rename.parameter("Connection name", record.name);
        actions.add(std::move(rename));
    }
    // Only on this machine, where the pin is kept.
    if (!record.tls.pinned_sha256.empty()) {
        actions.operation("forget_pinned_certificate", "Forget pinned certificate",
                          op::ForgetPinnedCertificate{conn}, mode::k_mode_immediate);
    }
    return actions.take();
}

std::vector<ActionSpec> database_actions(std::string_view conn) {
    return Actions()
        .operation("focus", "Show database", op::FocusCatalog{std::string(conn), std::nullopt},
                   mode::k_mode_immediate)
        .take();
}

std::vector<ActionSpec> schema_actions(std::string_view conn, std::string_view schema) {
    return Actions()
        .operation("focus", "Show schema", op::FocusCatalog{std::string(conn), std::string(schema)},
                   mode::k_mode_immediate)
        .take();
}

std::vector<ActionSpec> relation_actions(std::string_view conn, std::string_view schema,
                                         std::string_view relation) {
    return Actions()
        .operation("browse", "Browse rows",
                   op::BrowseTable{std::string(conn), std::string(schema), std::string(relation)},
                   mode::k_mode_tracked)
        .operation(
            "export_all_csv", "Export all rows to CSV",
            op::ExportAllCsv{std::string(conn), 0, std::string(schema), std::string(relation)},
            mode::k_mode_tracked)
        .take();
}

// Picks the resource type only; views and tables get the same "browse" action from
// relation_actions().
std::string_view relation_type(const db::Relation& relation) {
    return relation.is_view ? k_type_view : k_type_table;
}

// The three statements travel as ordinary queries in the same payload type as typed SQL. "begin"
// is the only one without the destructive mark.
std::vector<ActionSpec> transaction_actions(std::string_view conn) {
    const std::string c(conn);
    return Actions()
        .operation("begin", "Begin transaction", op::RunQuery{c, "BEGIN"}, mode::k_mode_tracked)
        .operation("commit", "Commit transaction", op::RunQuery{c, "COMMIT"}, mode::k_mode_tracked,
                   true)
        .operation("rollback", "Roll back transaction", op::RunQuery{c, "ROLLBACK"},
                   mode::k_mode_tracked, true)
        .take();
}

std::vector<ActionSpec> query_result_actions(std::string_view conn, std::uint64_t generation,
                                             bool returns_rows) {
    const std::string c(conn);
    Actions actions;
    actions.operation("show", "Show query result", op::ShowResult{c, generation},
                      mode::k_mode_immediate);
    if (returns_rows) {
        actions.operation("export_csv", "Export CSV", op::ExportCsv{c, generation},
                          mode::k_mode_tracked);
        actions.operation("export_all_csv", "Export all rows to CSV",
                          op::ExportAllCsv{c, generation, {}, {}}, mode::k_mode_tracked);
    }
    return actions.take();
}

// The payload holds the entry's generation, not its SQL, so the text has to be looked up when the
// action runs. The destructive mark applies whatever the statement is.
std::vector<ActionSpec> history_entry_actions(std::string_view conn, std::uint64_t generation) {
    return Actions()
        .operation("run", "Run historical query", op::RunHistory{std::string(conn), generation},
                   mode::k_mode_tracked, true)
        .take();
}

std::vector<ActionSpec> saved_query_actions(std::string_view active_conn,
                                            const db::SavedQuery& query) {
    // Unlike a history entry, "run" carries a copy of the SQL, so a later edit to the saved query
    // does not reach a spec already built. "remove" needs only the query's id and does not depend
    // on the active connection.
    return Actions()
        .operation("run", "Run saved query", op::RunQuery{std::string(active_conn), query.sql},
                   mode::k_mode_tracked, true)
        .typed("remove", "Remove saved query", db::RemoveQuery{query.id.to_string()}, true)
        .take();
}

}  // namespace db_client::app::catalog
