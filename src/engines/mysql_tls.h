// How a MySQL connection's TLS settings become Connector/C options, and which authentication
// methods they allow. Internal to the MySQL engine.
#pragma once

#include <mysql.h>

#include <string>

#include "engines/engine_mysql.h"
#include "engines/outcome.h"

namespace db {

struct MysqlTlsPlan {
    bool use_tls = true;        // ask for TLS when the server offers it
    bool require_tls = false;   // refuse the connection without it
    bool verify_chain = false;  // Connector/C checks the chain and the host name
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
    std::string peer_sha1;  // the one certificate the server must present
    std::string allowed_auth;
};

// verify-ca reads the server's certificate first and checks its chain (Connector/C would also
// check the host name); the connection then accepts exactly that certificate.
Outcome<MysqlTlsPlan> plan_mysql_tls(const MysqlOptions& options);
void apply_mysql_tls(MYSQL* handle, const MysqlTlsPlan& plan);

// The library's message, except that a refused authentication method says how to allow it and
// a pinned server presenting another certificate says so with both fingerprints.
std::string mysql_connect_error_text(MYSQL* handle, const MysqlOptions& options);

}  // namespace db
