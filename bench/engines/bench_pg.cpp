// PostgreSQL engine figures against the VELM_TEST_PG_* server (skipped with a note without one):
// how soon a truncated result reaches the interface for a small and a huge table, how soon the
// worker is ready again after the huge one, and the engine's row reading against a plain libpq
// loop. The catalogue figures are in bench_catalog.cpp.
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engines/live_connection.h"
#include "engines/result_set.h"
#include "engines/worker.h"
#include "server_bench.h"

namespace {

using namespace db;

using bench::env;

// An admin connection creates a database named after the process id; a second engine connection
// and a raw libpq connection then work inside it. Once both tables are filled, a worker is timed
// on truncated reads of each, and then the engine and the raw connection take turns on a 1000-row
// SELECT. The database is dropped at the end whether or not the measurements ran. main returns 0
// on each path, so problems show only on stderr.
ConnectionRecord server_record(std::string database) {
    return bench::server_record(Engine::Postgres, "PG", std::move(database));
}

using bench::median;

bool run_ok(LiveConnection& connection, const std::string& sql) {
    return bench::run_ok("bench_pg", connection, sql);
}

PGconn* raw_connect(const ConnectionRecord& record) {
    // Kept in a named variable because `values` stores a pointer into it that must stay valid
    // during the connect call.
    const std::string port = std::to_string(record.port);
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {record.host.c_str(),     port.c_str(),
                            record.user.c_str(),     record.password.c_str(),
                            record.database.c_str(), nullptr};
    // The two arrays run in parallel and end at the null key. The final 0 makes libpq take dbname
    // as a plain name and not expand it as a connection string.
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "bench_pg: %s", PQerrorMessage(conn));
        // A failed connection still owns memory, so it is finished here, after its message has
        // been printed.
        PQfinish(conn);
        return nullptr;
    }
    return conn;
}

// Select list shared by both tables; the query it is put into must supply a column named i. Row
// 1000 gives a = 0, c = 500, d = 142.8571 and f = true.
constexpr const char* k_columns =
    "i::int8 AS id, (i % 1000)::int4 AS a, 'name ' || i AS b, i * 0.5::float8 AS c, "
    "(i / 7.0)::numeric(12,4) AS d, timestamptz '2024-01-01' + i * interval '1 second' AS e, "
    "i % 2 = 0 AS f, md5(i::text)::varchar(32) AS g";

// VACUUM can't run inside a transaction block, so each one is sent as its own statement. Running
// them after the fill leaves visibility data and statistics in place before timing starts.
bool create_tables(LiveConnection& live) {
    return run_ok(live, std::string("CREATE TABLE t10k AS SELECT ") + k_columns +
                            " FROM generate_series(1, 10000) i") &&
           run_ok(live, std::string("CREATE TABLE t2m AS SELECT ") + k_columns +
                            " FROM generate_series(1, 2000000) i") &&
           run_ok(live, "VACUUM ANALYZE t10k") && run_ok(live, "VACUUM ANALYZE t2m");
}

// Milliseconds from sending Run to the QueryFinished reply, and to the reply of the request
// after it.
std::pair<double, double> time_worker(WorkerHandle& worker, const Uuid& id, const char* table) {
    // Static, so numbers keep rising across calls, which share one worker for both tables.
    static std::uint64_t serial = 0;
    const std::int64_t start = monotonic_ns();
    worker.send(Run{std::string("SELECT * FROM ") + table, id, ++serial});
    // Sent without waiting for the first reply, so the second returned time counts from the same
    // start and includes the first.
    worker.send(Run{"SELECT 1", id, ++serial});
    double first = 0;
    std::size_t received = 0;
    while (received < 2) {
        std::vector<WorkerReply> replies = worker.poll();
        // poll may return nothing, and the 50 microsecond sleep avoids a busy loop at the price of
        // that much uncertainty in each time. If both replies arrive in one batch, the two times
        // come out nearly equal.
        if (replies.empty()) {
            usleep(50);
            continue;
        }
        if (received == 0) {
            first = elapsed_ms_since(start);
        }
        received += replies.size();
    }
    return {first, elapsed_ms_since(start)};
}

void bench_results(const ConnectionRecord& record) {
    WorkerHandle worker = WorkerHandle::start();
    worker.send(Connect{record});
    // Takes the reply to Connect off the queue; otherwise time_worker would count it as the first
    // of its two replies.
    worker.wait_all();
    std::vector<double> small, large, ready;
    for (int i = 0; i < 7; ++i) {
        small.push_back(time_worker(worker, record.id, "t10k").first);
        const auto [reply, next] = time_worker(worker, record.id, "t2m");
        large.push_back(reply);
        ready.push_back(next);
    }
    std::printf("BENCH pg_truncated_result_10k %.2f ms\n", median(small));
    std::printf("BENCH pg_truncated_result_2m %.2f ms\n", median(large));
    std::printf("BENCH pg_ready_after_2m %.2f ms\n", median(ready));
}

void bench_select(LiveConnection& live, PGconn* raw) {
    const char* sql = "SELECT * FROM t10k ORDER BY id LIMIT 1000";
    std::vector<double> ours, theirs;
    for (int i = 0; i < 31; ++i) {
        std::int64_t start = monotonic_ns();
        run_ok(live, sql);
        ours.push_back(elapsed_ms_since(start));

        start = monotonic_ns();
        PGresult* result = PQexec(raw, sql);
        std::size_t bytes = 0;
        // PQexec has already stored the whole result, so this loop stands for reading each value.
        // PQgetvalue returns an empty string for NULL, which strlen can take.
        for (int row = 0; row < PQntuples(result); ++row) {
            for (int column = 0; column < PQnfields(result); ++column) {
                bytes += std::strlen(PQgetvalue(result, row, column));
            }
        }
        PQclear(result);
        theirs.push_back(elapsed_ms_since(start));
        // A failed query has zero rows, so it ends up here with no bytes. It is reported, but its
        // sample stays in the series.
        if (bytes == 0) {
            std::fprintf(stderr, "bench_pg: the plain loop read nothing\n");
        }
    }
    const double a = median(ours);
    const double b = median(theirs);
    std::printf("RATIO pg_select_1000 %.3f %.3f %.2f\n", a, b, a / b);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (env("VELM_TEST_PG_HOST").empty()) {
        std::fprintf(stderr, "bench_pg: no PostgreSQL server (VELM_TEST_PG_*), skipped\n");
        return 0;
    }
    const ConnectionRecord admin_record = server_record(env("VELM_TEST_PG_DATABASE"));
    Outcome<LiveConnectionPtr> admin = open_postgres(admin_record);
    if (!admin) {
        std::fprintf(stderr, "bench_pg: server not reachable, skipped: %s\n",
                     admin.error().c_str());
        return 0;
    }
    const std::string rows_db = "velm_pg_bench_" + std::to_string(getpid());
    LiveConnection& server = *admin.value();
    const bool ok = run_ok(server, "CREATE DATABASE " + rows_db);
    if (ok) {
        const ConnectionRecord rows_record = server_record(rows_db);
        Outcome<LiveConnectionPtr> live = open_postgres(rows_record);
        PGconn* raw = raw_connect(rows_record);
        // Both connections must be open before the two tables are built, and both benchmarks
        // depend on those tables.
        if (live && raw && create_tables(*live.value())) {
            bench_results(rows_record);
            bench_select(*live.value(), raw);
        }
        // PQfinish accepts null, so a failed raw_connect needs no separate branch.
        PQfinish(raw);
    }
    // By now the connections opened in the block above are gone; FORCE removes sessions the server
    // may still list, and IF EXISTS covers a failed CREATE DATABASE.
    run_ok(server, "DROP DATABASE IF EXISTS " + rows_db + " WITH (FORCE)");
    return 0;
}
