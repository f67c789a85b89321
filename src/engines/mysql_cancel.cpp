/*
 * Delivers a cancel on a detached thread, so the caller never waits for the server. The callback,
 * when given, runs once on each path: without a killer, after the attempt, or when no thread
 * starts.
 */
#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>

#include "engines/cancel_token.h"
#include "engines/engine_mysql.h"
#include "engines/mysql_handle.h"

namespace db {

void MysqlKiller::kill(std::uint32_t connection_id) {
    const std::string sql = "KILL QUERY " + std::to_string(connection_id);
    // Held through the round trip, so concurrent cancels take turns on the one connection.
    std::lock_guard lock(mutex_);
    if (handle_) {
        mysql_real_query(handle_.get(), sql.data(), sql.size());
    }
}

void send_mysql_kill(const MysqlKill& token, CancelDelivered delivered) {
    if (!token.killer) {
        if (delivered) {
            delivered();
        }
        return;
    }
    try {
        std::thread([killer = token.killer, id = token.connection_id, delivered] {
            // Linux limits thread names to 15 characters, exactly this length.
            pthread_setname_np(pthread_self(), "db-mysql-cancel");
            killer->kill(id);
            if (delivered) {
                delivered();
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread for the kill: the statement simply runs to its end.
        if (delivered) {
            delivered();
        }
    }
}

}  // namespace db
