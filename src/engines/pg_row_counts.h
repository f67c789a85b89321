// The row counts of a PostgreSQL catalogue, taken so that they do no harm on a busy server.
#pragma once

#include <libpq-fe.h>

#include <optional>
#include <string>

#include "engines/catalog.h"

namespace db {

// Outside a transaction block every table is counted, all counts in one round trip, each in its
// own transaction (its lock is gone as soon as it is done) and under a 250 ms statement time-out;
// a count that fails or runs out of time is left absent. `statement_timeout` is the session's
// setting, put back afterwards; without it nothing is counted.
// Inside the user's transaction block nothing is counted: a count's lock would be held until the
// user's COMMIT. Tables then keep the counts of the connection's last load, new ones have none.
void fill_pg_row_counts(PGconn* conn, Catalog& catalog,
                        const std::optional<std::string>& statement_timeout);
// The same, reading the session's statement_timeout first (one more round trip).
void count_pg_rows(PGconn* conn, Catalog& catalog);

}  // namespace db
