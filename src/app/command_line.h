// What the command line asks to open besides the workspace: a SQLite file (`db-client PATH`,
// `db-client --readonly PATH`, `db-client --table NAME PATH` to show that table's rows once
// connected) or a server (`postgresql://user@host:5432/db`,
// `mysql://user@host/db`). A password never comes from the command line: a URL that carries one
// is refused with a message, and nothing of it is kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/connection_record.h"

namespace db_client::app {

inline constexpr std::string_view k_readonly_flag = "--readonly";
inline constexpr std::string_view k_table_flag = "--table";

struct CommandLineTarget {
    std::optional<db::ConnectionRecord> record;  // without a password, never connected yet
    // The message for a target that cannot be opened (missing file, a URL with a password).
    std::optional<std::string> error;
    std::optional<std::string> table;  // shown on the Data tab once connected
};

// `args` is the whole command line (program name first). Launch flags are skipped; the first
// other argument is the target. Nothing at all when there is none.
CommandLineTarget command_line_target(const std::vector<std::string>& args);

}  // namespace db_client::app
