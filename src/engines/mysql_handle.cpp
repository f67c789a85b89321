#include "engines/mysql_handle.h"

#include <string_view>

#include "engines/mysql_tls.h"

namespace db {

namespace {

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
    Outcome<MysqlTlsPlan> plan = plan_mysql_tls(options);
    if (!plan) {
        return Error{plan.error()};
    }
    MysqlHandle handle{mysql_init(nullptr)};
    if (!handle) {
        return Error{"MySQL client could not allocate a connection"};
    }
    MYSQL* m = handle.get();
    unsigned int timeout_s = 10;
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout_s);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    apply_mysql_tls(m, plan.value());
    // A server may ask the client for any local file during LOAD DATA LOCAL; a hostile or
    // compromised server must not be able to read the user's files.
    unsigned int local_infile = 0;
    mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &local_infile);
    if (!mysql_real_connect(m, options.host.c_str(), unless_empty(options.user),
                            unless_empty(options.password), unless_empty(options.database),
                            options.port, nullptr, 0)) {
        return Error{mysql_connect_error_text(m, options)};
    }
    if (plan.value().require_tls && mysql_get_ssl_cipher(m) == nullptr) {
        return Error{"The server at " + options.host +
                     " does not offer TLS, which this "
                     "connection requires"};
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
