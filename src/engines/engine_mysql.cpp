// Placeholder until the MySQL engine lands: connecting reports that it is not built.
#include "engines/live_connection.h"

namespace db {

Outcome<LiveConnectionPtr> open_mysql(const ConnectionRecord&) {
    return Error{"MySQL support is not built yet"};
}

void send_mysql_kill(const MysqlKill&) {}

}  // namespace db
