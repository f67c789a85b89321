// The open rest of a SQLite query: its prepared statement, stepped on. Internal to the SQLite
// engine.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>

#include "engines/open_rest.h"
#include "engines/sqlite_statement_cache.h"

namespace db {

// The cell at `column` of the row `stmt` stands on (engine_sqlite.cpp).
Cell sqlite_cell(sqlite3_stmt* stmt, int column);

// `first_step` is the result of the statement's first step, not read yet. Closing resets the
// statement, which lets go of its read lock, and hands it back to `cache`. `end_of_read` runs
// after every read, so that a cancel arriving later cannot reach the next one.
std::unique_ptr<OpenRest> make_sqlite_rest(sqlite3* db, KeptStatement statement, int first_step,
                                           SqliteStatementCache& cache,
                                           std::function<void()> end_of_read);

}  // namespace db
