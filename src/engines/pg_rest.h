// The open rest of a PostgreSQL query: a NO SCROLL cursor read with FETCH, in a read-only
// transaction of its own when the user has none open, in the user's transaction otherwise.
// Internal to the PostgreSQL engine.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/open_rest.h"
#include "engines/pg_types.h"

namespace db {

// Declares the cursor for `statement` (one statement that changes no data, already described)
// and reads its first batch; the rest is open only when rows remain. On failure `fall_back` says
// that the statement should simply run as usual (it cannot be a cursor's, or it needs a
// transaction that may write), with nothing left behind.
Outcome<KeptResult> open_pg_rest(PGconn* conn, const std::string& statement,
                                 std::vector<std::string> columns, std::vector<PgType> types,
                                 bool& fall_back);

// Whether the statement can be read through a cursor at all: SELECT, WITH, VALUES or TABLE.
bool pg_cursor_statement(std::string_view statement);

}  // namespace db
