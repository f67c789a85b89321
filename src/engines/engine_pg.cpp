// Placeholder until the PostgreSQL engine lands: connecting reports that it is not built.
#include "engines/live_connection.h"

namespace db {

Outcome<LiveConnectionPtr> open_postgres(const ConnectionRecord&) {
    return Error{"PostgreSQL support is not built yet"};
}

void send_pg_cancel(const PgCancel&) {}

}  // namespace db
