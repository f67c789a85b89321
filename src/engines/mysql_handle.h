// Move-only owners of Connector/C handles and the one place that knows how to open a connection
// and word its errors. Internal to the MySQL engine.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engines/engine_mysql.h"
#include "engines/outcome.h"

namespace db {

class ConnectAbort;  // connect_abort.h

struct MysqlCloser {
    void operator()(MYSQL* handle) const { mysql_close(handle); }
};
struct MysqlResultFreer {
    // Freeing an unbuffered result also reads and drops the rows the server has still to send.
    void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
struct MysqlStatementCloser {
    void operator()(MYSQL_STMT* statement) const { mysql_stmt_close(statement); }
};

using MysqlHandle = std::unique_ptr<MYSQL, MysqlCloser>;
using MysqlResult = std::unique_ptr<MYSQL_RES, MysqlResultFreer>;
using MysqlStatement = std::unique_ptr<MYSQL_STMT, MysqlStatementCloser>;

// Connects with utf8mb4, a 10 s connect time-out and TLS whenever the server offers it. Unless
// the server's certificate was verified, only authentication methods that never send the
// password itself are allowed: over unverified TLS anyone in the middle could read it.
// `abort`, when given, stops the connect from another thread (k_connect_cancelled).
Outcome<MysqlHandle> connect_mysql(const MysqlOptions& options,
                                   const ConnectAbort* abort = nullptr);

// The idle second connection through which "KILL QUERY " reaches the server. Opened together
// with the statement connection, so the password is needed only once. Safe from any thread.
class MysqlKiller {
  public:
    explicit MysqlKiller(MysqlHandle handle) : handle_(std::move(handle)) {}
    // Sends "KILL QUERY <connection_id>" and waits for the server's answer; every error is
    // ignored (the statement then runs to its end).
    void kill(std::uint32_t connection_id);

  private:
    std::mutex mutex_;
    MysqlHandle handle_;
};

// The library's message; server errors carry the server's code and SQL state in front.
std::string mysql_error_text(MYSQL* handle);
std::string mysql_statement_error_text(MYSQL_STMT* statement);

}  // namespace db
