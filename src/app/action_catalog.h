// The vocabulary of actions: for each resource type the actions it offers, with their ids,
// labels, parameters, destructive marks, executions and payloads. Payloads capture the values
// given here; an action invoked later names that state and the dispatcher refuses it when the
// state has gone. Which resources exist is the publishing pass's business.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "actions/resource.h"
#include "doc/workspace.h"
#include "engines/session.h"

namespace db_client::app::catalog {

using velm_actions::resource::ActionSpec;
using velm_actions::resource::ResourceDescription;

inline constexpr std::string_view k_workspace_id = "database";
inline constexpr std::string_view k_type_workspace = "database.workspace";
inline constexpr std::string_view k_type_connection = "database.connection";
inline constexpr std::string_view k_type_database = "database.database";
inline constexpr std::string_view k_type_schema = "database.schema";
inline constexpr std::string_view k_type_table = "database.table";
inline constexpr std::string_view k_type_view = "database.view";
inline constexpr std::string_view k_type_column = "database.column";
inline constexpr std::string_view k_type_transaction = "database.transaction";
inline constexpr std::string_view k_type_query_result = "database.query-result";
inline constexpr std::string_view k_type_query_history = "database.query-history";
inline constexpr std::string_view k_type_history_entry = "database.query-history-entry";
inline constexpr std::string_view k_type_saved_query = "database.saved-query";

// The active record's id in text form, empty when the active index is past the list.
std::string active_connection_id(const db::Session& session);

// "database", built fresh from the session and the shared editor text: "query" always (disabled
// while not connected), "save_query" when the trimmed editor text is not empty.
ResourceDescription workspace_resource(const db::Session& session, std::string_view editor_text);

// "connect"; with sample mode off also "remove" and "rename"; "forget_pinned_certificate" when
// this machine pinned a certificate for the connection.
std::vector<ActionSpec> connection_actions(const db::ConnectionRecord& record, bool sample_mode);
// "focus" on the database of a connection (no schema) or on one schema.
std::vector<ActionSpec> database_actions(std::string_view conn);
std::vector<ActionSpec> schema_actions(std::string_view conn, std::string_view schema);
// "browse"; the resource type is relation_type.
std::vector<ActionSpec> relation_actions(std::string_view conn, std::string_view schema,
                                         std::string_view relation);
std::string_view relation_type(const db::Relation& relation);
// "begin", "commit", "rollback": plain statements on the connection.
std::vector<ActionSpec> transaction_actions(std::string_view conn);
// "show"; "export_csv" only when the result returns rows.
std::vector<ActionSpec> query_result_actions(std::string_view conn, std::uint64_t generation,
                                             bool returns_rows);
std::vector<ActionSpec> history_entry_actions(std::string_view conn, std::uint64_t generation);
// "run" on the active connection, "remove".
std::vector<ActionSpec> saved_query_actions(std::string_view active_conn,
                                            const db::SavedQuery& query);

}  // namespace db_client::app::catalog
