// Many statements to PostgreSQL in one round trip: libpq's pipeline mode. Internal to the
// PostgreSQL engine's catalogue.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <vector>

#include "engines/outcome.h"
#include "engines/pg_handles.h"

namespace db {

struct PgStatement {
    std::string sql;
    std::vector<std::string> params;  // text parameters $1, $2, ...
};

enum class PgSync {
    // One sync after the last statement: they run as one implicit transaction, and after a
    // failure the rest come back with PGRES_PIPELINE_ABORTED.
    AtEnd,
    // A sync after every statement: each is its own transaction, so one that fails (or times
    // out) leaves the others to run and releases what it locked at once.
    EachStatement,
};

// Each statement's result, in order. An error only when the connection itself fails.
Outcome<std::vector<PgResultPtr>> run_pipeline(PGconn* conn,
                                               const std::vector<PgStatement>& statements,
                                               PgSync sync);

// True for a result that finished without error (rows or a command).
bool pg_succeeded(const PgResultPtr& result);

}  // namespace db
