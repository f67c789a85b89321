// The catalogue of a PostgreSQL database from information_schema and pg_catalog. The queries per
// relation go out in libpq's pipeline mode, a batch at a time, so a large database costs a few
// round trips instead of five per relation; the serial mode exists for comparison.
#pragma once

#include <libpq-fe.h>

#include "engines/catalog.h"
#include "engines/outcome.h"

namespace db {

enum class PgCatalogMode { Pipelined, Serial };

// Any failing query except a row count fails the whole load with the server's message.
Outcome<Catalog> load_pg_catalog(PGconn* conn, PgCatalogMode mode);

}  // namespace db
