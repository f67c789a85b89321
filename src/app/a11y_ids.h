// The window's control identifiers: fixed ones, and those built from a connection's id, a schema
// or a relation, with their parsers. A relation is addressed as "db.table:" + schema + NUL +
// relation, since either name may hold any other character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engines/catalog.h"
#include "engines/session.h"
#include "engines/uuid.h"

namespace db_client::app::ids {

inline constexpr std::string_view k_new_connection = "db.new-connection";
inline constexpr std::string_view k_sidebar_toggle = "db.sidebar.toggle";
inline constexpr std::string_view k_run = "db.query.run";
inline constexpr std::string_view k_snippets = "db.query.snippets";
inline constexpr std::string_view k_editor = "db.editor.sql";
inline constexpr std::string_view k_query_results = "db.query-results";
inline constexpr std::string_view k_data_results = "db.data-results";
inline constexpr std::string_view k_confirm_cancel = "db.confirm.cancel";
inline constexpr std::string_view k_confirm_run = "db.confirm.run";
inline constexpr std::string_view k_connection_prefix = "db.connection:";
inline constexpr std::string_view k_remove_prefix = "db.connection.remove:";
inline constexpr std::string_view k_schema_prefix = "db.schema:";
inline constexpr std::string_view k_table_prefix = "db.table:";

std::string connection_id(const db::Uuid& id);
std::string remove_connection_id(const db::Uuid& id);
std::string schema_id(std::string_view schema);
std::string table_id(std::string_view schema, std::string_view relation);

// "Query", "Data", "Structure"; "db.tab:query" and so on.
std::string_view tab_label(db::ResultTab tab);
std::string tab_id(db::ResultTab tab);
std::optional<db::ResultTab> tab_of(std::string_view id);

// The UUID after the prefix; nothing for another prefix or a malformed UUID.
std::optional<db::Uuid> parse_connection(std::string_view id);
std::optional<db::Uuid> parse_remove_connection(std::string_view id);
std::optional<std::string> parse_schema(std::string_view id);
// Nothing without the NUL between the names.
std::optional<db::RelationRef> parse_table(std::string_view id);

}  // namespace db_client::app::ids
