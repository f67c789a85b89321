// A libpq connection opened straight from a connection record, outside the engine, for checks
// and measurements that need the server's own view. The caller checks PQstatus and reports a
// failure its own way.
#pragma once

#include <libpq-fe.h>

#include <string>

#include "engines/connection_record.h"
#include "engines/pg_handles.h"

namespace db::test {

inline PgConnPtr pg_raw_connect(const ConnectionRecord& record) {
    const std::string port = std::to_string(record.port);
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {record.host.c_str(),     port.c_str(),
                            record.user.c_str(),     record.password.c_str(),
                            record.database.c_str(), nullptr};
    return PgConnPtr(PQconnectdbParams(keys, values, 0));
}

}  // namespace db::test
