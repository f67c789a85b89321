// What the server benchmarks share: a connection record for the VELM_TEST_<prefix>_* server and
// running a set-up statement with its error on stderr.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_util.h"
#include "engines/connection_record.h"
#include "engines/live_connection.h"

namespace bench {

inline db::ConnectionRecord server_record(db::Engine engine, const std::string& prefix,
                                          std::string database) {
    auto var = [&prefix](const char* what) { return env(("VELM_TEST_" + prefix + what).c_str()); };
    db::ConnectionRecord record;
    record.id = db::Uuid::random_v4();
    record.name = "bench";
    record.engine = engine;
    record.host = var("_HOST");
    record.port = static_cast<std::uint16_t>(std::atoi(var("_PORT").c_str()));
    record.user = var("_USER");
    record.password = var("_PASSWORD");
    record.database = std::move(database);
    return record;
}

inline bool run_ok(const char* bench_name, db::LiveConnection& connection, const std::string& sql) {
    db::Outcome<db::ResultSet> outcome = connection.run_statement(sql);
    if (!outcome) {
        std::fprintf(stderr, "%s: %s: %s\n", bench_name, sql.c_str(), outcome.error().c_str());
    }
    return outcome.ok();
}

}  // namespace bench
