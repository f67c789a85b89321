// The MySQL engine: a LiveConnection over MariaDB Connector/C, for MySQL and MariaDB servers.
// Statements run over the text protocol; the catalogue comes from information_schema.
#pragma once

#include <cstdint>
#include <string>

#include "engines/connection_record.h"

namespace db {

// What a connection is opened with. Lives only while opening: the password is not kept.
struct MysqlOptions {
    std::string host;  // "localhost" means the local socket, as with the mysql client
    std::uint16_t port = 3306;
    std::string user;      // empty: not set
    std::string password;  // empty: not set
    std::string database;  // empty: no database selected
    TlsSettings tls;
};

// The record's fields with the defaults filled in ("localhost", port 3306).
MysqlOptions mysql_options_for(const ConnectionRecord& record);

}  // namespace db
