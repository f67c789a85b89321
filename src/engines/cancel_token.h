// What the interface thread needs to interrupt the statement the worker is running. Each engine
// defines its handle; the worker only stores and copies tokens in the cancel slot.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

namespace db {

class SqliteInterruptHandle;  // engine_sqlite.h
class PgCancelHandle;         // engine_pg.h
class MysqlKiller;            // engine_mysql.h

// Calls sqlite3_interrupt on the open connection; does nothing once the connection is closed.
struct SqliteInterrupt {
    std::shared_ptr<SqliteInterruptHandle> handle;
};

// libpq's cancel token of the open connection, freed when the last holder drops it.
struct PgCancel {
    std::shared_ptr<PgCancelHandle> handle;
};

// A second connection to the same server, opened with the first (so no password is kept), and
// the server-side id of the connection whose statement it kills.
struct MysqlKill {
    std::shared_ptr<MysqlKiller> killer;
    std::uint32_t connection_id = 0;
};

using CancelToken = std::variant<SqliteInterrupt, PgCancel, MysqlKill>;

// Called once the interruption has reached the server (or failed): from then on it can no longer
// land on a later statement. Must be thread-safe.
using CancelDelivered = std::function<void()>;

// Starts the interruption for a token: the SQLite interrupt at once on the calling thread, the
// PostgreSQL cancel request or the MySQL "KILL QUERY " on a detached thread. `delivered` runs
// exactly once, on whichever thread finished the attempt.
void start_cancel(const CancelToken& token, CancelDelivered delivered = {});

// One per engine, defined next to it; each calls `delivered` (when set) exactly once.
void interrupt_sqlite(const SqliteInterrupt& token);
void send_pg_cancel(const PgCancel& token, CancelDelivered delivered);
void send_mysql_kill(const MysqlKill& token, CancelDelivered delivered);

}  // namespace db
