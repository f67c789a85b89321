#include "engines/mysql_handle.h"

#include <string_view>

namespace db {

namespace {

// Authentication methods that prove the password without sending it.
constexpr const char* k_unverified_auth_plugins = "mysql_native_password,client_ed25519,parsec";

const char* unless_empty(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

// Client-side codes are 2000-2999 (CR_*) and 5000-5999 (Connector/C's own); the rest come from
// the server.
bool is_server_error(unsigned code) {
    return code < 2000 || (code >= 3000 && code < 5000);
}

std::string error_text(unsigned code, const char* sql_state, const char* message) {
    std::string_view text = message ? message : "";
    if (code == 0 || !is_server_error(code)) {
        return std::string(text);
    }
    std::string out = "ERROR " + std::to_string(code);
    if (sql_state && *sql_state) {
        out += " (";
        out += sql_state;
        out += ")";
    }
    out += ": ";
    out += text;
    return out;
}

}  // namespace

Outcome<MysqlHandle> connect_mysql(const MysqlOptions& options) {
    MysqlHandle handle{mysql_init(nullptr)};
    if (!handle) {
        return Error{"MySQL client could not allocate a connection"};
    }
    MYSQL* m = handle.get();
    unsigned int timeout_s = 10;
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout_s);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // Connector/C's "enforce" asks for TLS when the server offers it and still connects in clear
    // to a server that does not; without verification this is libpq's sslmode=prefer.
    my_bool use_tls = 1;
    my_bool verify = 0;
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &use_tls);
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    // The certificate is not verified, so whoever answers may ask for the password in clear
    // (mysql_clear_password, dialog) or have it sent over TLS to them (sha256_password,
    // caching_sha2_password's full authentication). Only challenge-response methods remain.
    if (!verify) {
        mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, k_unverified_auth_plugins);
    }
    // A server may ask the client for any local file during LOAD DATA LOCAL; a hostile or
    // compromised server must not be able to read the user's files.
    unsigned int local_infile = 0;
    mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &local_infile);
    if (!mysql_real_connect(m, options.host.c_str(), unless_empty(options.user),
                            unless_empty(options.password), unless_empty(options.database),
                            options.port, nullptr, 0)) {
        return Error{mysql_error_text(m)};
    }
    return handle;
}

std::string mysql_error_text(MYSQL* handle) {
    return error_text(mysql_errno(handle), mysql_sqlstate(handle), mysql_error(handle));
}

std::string mysql_statement_error_text(MYSQL_STMT* statement) {
    return error_text(mysql_stmt_errno(statement), mysql_stmt_sqlstate(statement),
                      mysql_stmt_error(statement));
}

}  // namespace db
