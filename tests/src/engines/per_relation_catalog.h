// The catalogue loaded the first way it was written: five queries per relation (primary key,
// columns, foreign keys, indexes, row count), one relation at a time. Kept for the tests as the
// reference the whole-database loaders must agree with, and for the benchmarks as the figure
// they are measured against. Counts run plainly, so call it outside a transaction.
#pragma once

#include <libpq-fe.h>
#include <mysql.h>

#include <optional>
#include <string>

#include "engines/catalog.h"
#include "engines/outcome.h"

namespace db::reference {

Outcome<Catalog> load_pg_catalog_per_relation(PGconn* conn);
// One relation's columns, keys, indexes and row count, its name and kind already set.
std::optional<Error> fill_pg_relation(PGconn* conn, const std::string& schema, Relation& relation);
Outcome<Catalog> load_mysql_catalog_per_relation(MYSQL* handle);

}  // namespace db::reference
