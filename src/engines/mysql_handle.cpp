#include "engines/mysql_handle.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string_view>

#include "engines/connect_abort.h"
#include "engines/live_connection.h"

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

constexpr std::chrono::seconds k_connect_bound{10};
// How often a connect waiting on the server looks whether it was cancelled.
constexpr int k_abort_check_ms = 100;

short poll_events(int status) {
    short events = 0;
    if ((status & MYSQL_WAIT_READ) != 0) {
        events |= POLLIN;
    }
    if ((status & MYSQL_WAIT_WRITE) != 0) {
        events |= POLLOUT;
    }
    if ((status & MYSQL_WAIT_EXCEPT) != 0) {
        events |= POLLPRI;
    }
    return events;
}

int wait_status(short revents) {
    int status = 0;
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        status |= MYSQL_WAIT_READ;
    }
    if ((revents & (POLLOUT | POLLERR)) != 0) {
        status |= MYSQL_WAIT_WRITE;
    }
    if ((revents & POLLPRI) != 0) {
        status |= MYSQL_WAIT_EXCEPT;
    }
    return status;
}

// Drives Connector/C's non-blocking connect. A cancel (or the overall bound) shuts the socket
// down, so the library's next step fails on its own and it leaves no state half set up.
bool drive_connect(MYSQL* m, const MysqlOptions& options, const ConnectAbort* abort) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + k_connect_bound;
    MYSQL* connected = nullptr;
    int status = mysql_real_connect_start(
        &connected, m, options.host.c_str(), unless_empty(options.user),
        unless_empty(options.password), unless_empty(options.database), options.port, nullptr, 0);
    bool shut = false;
    while (status != 0) {
        const int fd = static_cast<int>(mysql_get_socket(m));
        pollfd watched{fd, poll_events(status), 0};
        const auto step_end =
            (status & MYSQL_WAIT_TIMEOUT) != 0
                ? Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m))
                : Clock::time_point::max();
        int ready = 0;
        for (;;) {
            const bool stop = (abort != nullptr && abort->cancelled()) || Clock::now() >= deadline;
            if (stop && !shut && fd >= 0) {
                ::shutdown(fd, SHUT_RDWR);
                shut = true;
            }
            if (::poll(&watched, 1, k_abort_check_ms) > 0) {
                ready = wait_status(watched.revents);
                break;
            }
            if (Clock::now() >= step_end || (stop && fd < 0)) {
                ready = MYSQL_WAIT_TIMEOUT;
                break;
            }
        }
        status = mysql_real_connect_cont(&connected, m, ready);
    }
    return connected != nullptr;
}

}  // namespace

Outcome<MysqlHandle> connect_mysql(const MysqlOptions& options, const ConnectAbort* abort) {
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
    // Blocking calls still work on the handle afterwards; only the connect is stepped.
    mysql_optionsv(m, MYSQL_OPT_NONBLOCK, 0);
    if (!drive_connect(m, options, abort)) {
        if (abort != nullptr && abort->cancelled()) {
            return Error{std::string(k_connect_cancelled)};
        }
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
