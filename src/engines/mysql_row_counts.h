// The row counts of a MySQL catalogue, taken so that they do no harm on a busy server.
#pragma once

#include <mysql.h>

#include "engines/catalog.h"

namespace db {

// Outside a transaction, with autocommit on, every table is counted under a 250 ms time limit on
// the server; a count that fails or runs out of time is left absent. Inside a transaction (or
// with autocommit off, where a count would open one) nothing is counted: the count's metadata
// lock would be held until the user's COMMIT and block other sessions' DDL. Tables then keep the
// counts of the connection's last load, new ones have none.
void fill_mysql_row_counts(MYSQL* handle, Catalog& catalog);

}  // namespace db
