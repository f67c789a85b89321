// The MySQL engine: a LiveConnection over MariaDB Connector/C, for MySQL and MariaDB servers.
// Statements run over the text protocol; the catalogue comes from information_schema.
#pragma once

#include <cstdint>
#include <string>

#include "engines/connection_record.h"

namespace db {

// What a connection was opened with, shared with the cancellation thread so that it can open a
// second connection to the same server. The password is held here in memory only.
struct MysqlOptions {
    std::string host;  // "localhost" means the local socket, as with the mysql client
    std::uint16_t port = 3306;
    std::string user;      // empty: not set
    std::string password;  // empty: not set
    std::string database;  // empty: no database selected
};

// The record's fields with the defaults filled in ("localhost", port 3306).
MysqlOptions mysql_options_for(const ConnectionRecord& record);

// Opens a second connection and sends "KILL QUERY <id>" on the calling thread; every error is
// ignored, since a failed kill only means the statement runs to its end.
void kill_mysql_query(const MysqlOptions& options, std::uint32_t connection_id);

}  // namespace db
