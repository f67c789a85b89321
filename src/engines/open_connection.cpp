#include "engines/live_connection.h"

namespace db {

Outcome<LiveConnectionPtr> open_connection(const ConnectionRecord& record,
                                           const ConnectAbort* abort) {
    if (record.is_sample) {
        return open_sample_database();
    }
    if (record.ssh.enabled && record.engine != Engine::Sqlite) {
        return open_tunneled(record, abort);
    }
    switch (record.engine) {
        case Engine::Sqlite:
            return open_sqlite_file(record.file_path);
        case Engine::Postgres:
            return open_postgres(record, abort);
        case Engine::Mysql:
            return open_mysql(record, abort);
    }
    return Error{"Unknown database engine"};
}

}  // namespace db
