// A statement that changes data, run as a server-side prepared statement with every value bound
// as text (the server casts it to the column's type), so no value becomes SQL text.
#pragma once

#include <string_view>
#include <vector>

#include "engines/outcome.h"
#include "engines/result_set.h"

struct st_mysql;

namespace db {

// `sql` has one "?" per value. affected_rows holds the rows the statement matched: for an UPDATE
// the rows it found, not only those it changed.
Outcome<ResultSet> mysql_run_bound_change(st_mysql* handle, std::string_view sql,
                                          const std::vector<Cell>& values);

}  // namespace db
