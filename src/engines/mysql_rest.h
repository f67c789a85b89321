// The open rest of a MySQL or MariaDB query: its unbuffered result, read on. Internal to the
// MySQL engine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engines/mysql_handle.h"
#include "engines/mysql_values.h"
#include "engines/open_rest.h"

namespace db {

// Reads every result after the first. An error ends the response and is returned: a procedure
// may fail after its first result.
std::optional<Error> read_further_mysql_results(MYSQL* m);

// Reads the first batch of the result `rows` (just taken with mysql_use_result). The rest stays
// open when rows remain. Closing it kills the statement through `killer`: a statement that
// changes no data undoes nothing when stopped, inside a transaction too, which it leaves open.
// Without a killer its rows are read away.
Outcome<KeptResult> read_mysql_keeping_rest(MYSQL* m, MysqlResult rows,
                                            std::shared_ptr<MysqlKiller> killer,
                                            std::uint32_t connection_id, std::int64_t start_ns);

}  // namespace db
