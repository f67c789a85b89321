// Loading the catalogue of the current database from information_schema: one query per kind over
// the whole database (tables, columns, foreign keys, indexes), grouped by table here, then the
// row counts (mysql_row_counts.h).
#pragma once

#include <mysql.h>

#include "engines/catalog.h"
#include "engines/outcome.h"

namespace db {

// One schema named by DATABASE() ("mysql" when none is selected). All or nothing, except row
// counts, which are left out when counting fails.
Outcome<Catalog> load_mysql_catalog(MYSQL* handle);

}  // namespace db
