#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>

#include "engines/cancel_token.h"
#include "engines/engine_mysql.h"
#include "engines/mysql_handle.h"

namespace db {

void kill_mysql_query(const MysqlOptions& options, std::uint32_t connection_id) {
    // KILL needs no database, and the connection's database may have been dropped since.
    MysqlOptions server = options;
    server.database.clear();
    Outcome<MysqlHandle> handle = connect_mysql(server);
    if (!handle) {
        return;
    }
    std::string sql = "KILL QUERY " + std::to_string(connection_id);
    mysql_real_query(handle.value().get(), sql.data(), sql.size());
}

void send_mysql_kill(const MysqlKill& token) {
    if (!token.options) {
        return;
    }
    try {
        std::thread([options = token.options, id = token.connection_id] {
            pthread_setname_np(pthread_self(), "db-mysql-cancel");
            kill_mysql_query(*options, id);
        }).detach();
    } catch (const std::system_error&) {
        // No thread for the kill: the statement simply runs to its end.
    }
}

}  // namespace db
