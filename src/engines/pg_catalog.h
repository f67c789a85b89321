// The catalogue of a PostgreSQL database from information_schema and pg_catalog: one query per
// kind over the whole database (relations, primary-key columns, columns, foreign keys, indexes),
// sent together in one round trip and grouped by schema and relation here, then the row counts
// (pg_row_counts.h).
#pragma once

#include <libpq-fe.h>

#include "engines/catalog.h"
#include "engines/outcome.h"

namespace db {

// Any failing query except a row count fails the whole load with the server's message. Inside
// the user's transaction block the queries run under a savepoint, so a failing one leaves the
// user's transaction as it was.
Outcome<Catalog> load_pg_catalog(PGconn* conn);
// The same without the row counts (count_pg_rows adds them), so that the catalogue can be shown
// before the one COUNT(*) per table has run.
Outcome<Catalog> load_pg_catalog_uncounted(PGconn* conn);

}  // namespace db
