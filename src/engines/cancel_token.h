// What the interface thread needs to interrupt the statement the worker is running. Each engine
// defines its handle; the worker only stores and copies tokens in the cancel slot.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>

namespace db {

class SqliteInterruptHandle;  // engine_sqlite.h
class PgCancelHandle;         // engine_pg.h
struct MysqlOptions;          // engine_mysql.h

// Calls sqlite3_interrupt on the open connection; does nothing once the connection is closed.
struct SqliteInterrupt {
    std::shared_ptr<SqliteInterruptHandle> handle;
};

// libpq's cancel token of the open connection, freed when the last holder drops it.
struct PgCancel {
    std::shared_ptr<PgCancelHandle> handle;
};

// The options of the open MySQL connection and its server-side connection id.
struct MysqlKill {
    std::shared_ptr<const MysqlOptions> options;
    std::uint32_t connection_id = 0;
};

using CancelToken = std::variant<SqliteInterrupt, PgCancel, MysqlKill>;

// Starts the interruption for a token: the SQLite interrupt at once on the calling thread, the
// PostgreSQL cancel request or the MySQL "KILL QUERY " on a detached thread.
void start_cancel(const CancelToken& token);

// One per engine, defined next to it.
void interrupt_sqlite(const SqliteInterrupt& token);
void send_pg_cancel(const PgCancel& token);
void send_mysql_kill(const MysqlKill& token);

}  // namespace db
