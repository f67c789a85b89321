// The built-in sample workspace: an in-memory music-store database on SQLite, already connected
// and showing one query, two example server connections that are listed but never opened, and
// the snippets of the query editor's menu.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engines/connection_record.h"

namespace db {

class Session;

inline constexpr std::string_view k_sample_connection_name = "Sample · chinook";

struct Snippet {
    std::string_view title;
    std::string_view sql;
};

// The two scripts run on a fresh in-memory database, each as one batch, schema first.
std::string_view sample_schema_script();
std::string_view sample_data_script();

// Run once when the workspace is built; its result is the first history entry.
std::string_view sample_startup_query();
// In the order the snippet menu offers them.
std::span<const Snippet> sample_snippets();

// A fresh id each call; marked connected, since the workspace is built already open.
ConnectionRecord sample_connection_record();
// "Analytics · prod" (PostgreSQL) and "Shop · staging" (MySQL), fresh ids, no passwords.
std::vector<ConnectionRecord> example_connection_records();

// 0 for SQLite, 5432 for PostgreSQL, 3306 for MySQL.
std::uint16_t default_port(Engine engine);

// Adds the sample connection to an empty session, connects it, runs the start-up query, waiting
// for the worker at each step, then appends the example connections.
void build_sample_workspace(Session& session);

}  // namespace db
