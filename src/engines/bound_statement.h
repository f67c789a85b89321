// One data-changing statement of an Apply, its values bound as parameters rather than written
// into the SQL: PostgreSQL and MySQL receive every value as text and the server casts it to the
// column's type; SQLite binds integers, floats and text as they are so a key compares as stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/outcome.h"
#include "engines/result_set.h"

struct sqlite3;
struct pg_conn;
struct st_mysql;

namespace db {

struct BoundStatement {
    std::string sql;
    std::vector<Cell> params;  // Null, Integer, Float or Text
    // UPDATE and DELETE by key must touch exactly one row, or the whole Apply is undone.
    bool exactly_one_row = false;
    std::size_t change = 0;  // the staged change it comes from, to name it in an error
};

// The text a server receives for a parameter; none for NULL.
std::optional<std::string> bound_text(const Cell& cell);

// Each runs one statement and returns the rows it matched (for MySQL the rows an UPDATE found,
// not only those it changed).
Outcome<std::int64_t> sqlite_execute_bound(sqlite3* db, const BoundStatement& statement);
Outcome<std::int64_t> pg_execute_bound(pg_conn* conn, const BoundStatement& statement);
Outcome<std::int64_t> mysql_execute_bound(st_mysql* handle, const BoundStatement& statement);

}  // namespace db
