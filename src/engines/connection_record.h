// A connection as the worker and the session see it: the shared profile fields plus the password
// (memory only), the connected mark and the sample flag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engines/ssh_settings.h"
#include "engines/tls_settings.h"
#include "engines/uuid.h"

namespace db {

enum class Engine { Sqlite, Postgres, Mysql };

// "sqlite", "postgres", "mysql" as stored; "SQLite", "PostgreSQL", "MySQL" as shown.
std::string_view engine_id(Engine engine);
std::string_view engine_display_name(Engine engine);

struct ConnectionRecord {
    Uuid id;
    std::string name;
    Engine engine = Engine::Sqlite;
    std::string host;
    std::uint16_t port = 0;
    std::string database;
    std::string user;
    std::string password;  // never written anywhere, never logged
    std::string file_path;
    SshSettings ssh;  // the tunnel, when enabled; its secret is memory only like the password
    bool connected = false;
    bool is_sample = false;
    TlsSettings tls;
};

}  // namespace db
