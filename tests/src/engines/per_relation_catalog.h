// The catalogue loaded the first way it was written: five queries per relation (primary key,
// columns, foreign keys, indexes, row count), one relation at a time. Kept for the tests as the
// reference the whole-database loaders must agree with, and for the benchmarks as the figure
// they are measured against. Counts run plainly, so call it outside a transaction.
#pragma once

#include <libpq-fe.h>
#include <mysql.h>

#include "engines/catalog.h"
#include "engines/outcome.h"

namespace db::reference {

Outcome<Catalog> load_pg_catalog_per_relation(PGconn* conn);
Outcome<Catalog> load_mysql_catalog_per_relation(MYSQL* handle);

}  // namespace db::reference
