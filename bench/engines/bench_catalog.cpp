// Catalogue figures on a database of 1,000 tables (each with a primary key, a foreign key, a
// two-column unique key and an index), created once per run: the whole-database loaders against
// the per-relation method they replaced, for PostgreSQL and MySQL, and how soon the worker answers
// a SELECT sent right after an INSERT, whose reply carries a reloaded catalogue.
#include <libpq-fe.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engines/engine_mysql.h"
#include "engines/live_connection.h"
#include "engines/mysql_catalog.h"
#include "engines/mysql_handle.h"
#include "engines/pg_catalog.h"
#include "engines/pg_handles.h"
#include "engines/worker.h"
#include "per_relation_catalog.h"
#include "pg_raw_connect.h"
#include "server_bench.h"

namespace {

using namespace db;

// Runs the PostgreSQL half and then the MySQL half. Each creates a throwaway database, fills it
// with tables chained by foreign keys, times repeated loads over a raw client connection and drops
// the database at the end. k_tables sets both how many tables are created and the count a load
// must report to be accepted. Timings travel as medians, with a negative number standing for
// failure, so a failed measurement prints no figure and the run goes on. An engine whose host
// variable is empty or whose server can't be reached is skipped, and main still returns 0.
constexpr std::size_t k_tables = 1000;

// Median milliseconds of `rounds` loads; negative when a load fails or misses tables.
double time_loads(const char* what, int rounds, const std::function<Outcome<Catalog>()>& load) {
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const std::int64_t start = monotonic_ns();
        Outcome<Catalog> catalog = load();
        // The clock is read before the result is checked and while the catalogue is still alive,
        // so neither the check nor freeing its memory counts as load time.
        samples.push_back(elapsed_ms_since(start));
        if (!catalog || catalog.value().table_count() != k_tables) {
            std::fprintf(stderr, "bench_catalog: %s: %s\n", what,
                         catalog ? "wrong table count" : catalog.error().c_str());
            // One bad round discards the whole series. No real duration is negative, so callers
            // can test the sign.
            return -1;
        }
    }
    return bench::median(samples);
}

void print_pair(const char* name, const char* peer_name, double ours, double peer) {
    // Both figures or neither: a ratio needs two valid medians. With ours 50 ms and the peer 1000
    // ms the last column is 0.0500, so below 1 means ours is faster.
    if (ours < 0 || peer < 0) {
        return;
    }
    std::printf("BENCH %s %.2f ms\n", name, ours);
    std::printf("BENCH %s %.2f ms\n", peer_name, peer);
    std::printf("RATIO %s %.2f %.2f %.4f\n", name, ours, peer, ours / peer);
}

PgConnPtr pg_connect(const ConnectionRecord& record) {
    PgConnPtr conn = db::test::pg_raw_connect(record);
    // libpq hands back a connection object even when the attempt failed, so the status has to be
    // tested, and the message has to be read while that object still exists. The message brings
    // its own line break.
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        std::fprintf(stderr, "bench_catalog: %s", PQerrorMessage(conn.get()));
        return nullptr;
    }
    return conn;
}

// Milliseconds from sending an INSERT until the reply to the SELECT 1 sent right behind it.
double insert_then_select(const ConnectionRecord& record, int rounds) {
    WorkerHandle worker = WorkerHandle::start();
    worker.send(Connect{record});
    // Waiting here keeps the time spent connecting out of the first sample.
    std::vector<WorkerReply> connected = worker.wait_all();
    if (connected.size() != 1 || !std::holds_alternative<Connected>(connected[0])) {
        std::fprintf(stderr, "bench_catalog: the worker could not connect\n");
        return -1;
    }
    std::uint64_t serial = 0;
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const std::int64_t start = monotonic_ns();
        // Both requests are queued before any waiting, so the SELECT's time includes whatever the
        // worker still does for the INSERT. The ids run from 1 to `rounds` and assume an empty c1;
        // parent stays NULL, which the foreign key accepts.
        worker.send(
            Run{"INSERT INTO c1 (id) VALUES (" + std::to_string(i + 1) + ")", record.id, ++serial});
        worker.send(Run{"SELECT 1", record.id, ++serial});
        std::vector<WorkerReply> replies = worker.wait_all();
        samples.push_back(elapsed_ms_since(start));
        // The size is tested first because the next two tests index the vector. A successful
        // INSERT without a catalogue also counts as a failure, since the reload is what is being
        // measured.
        if (replies.size() != 2 || !std::get<QueryFinished>(replies[0]).outcome.ok() ||
            !std::get<QueryFinished>(replies[0]).catalog) {
            std::fprintf(stderr, "bench_catalog: the INSERT failed or carried no catalogue\n");
            return -1;
        }
    }
    return bench::median(samples);
}

void bench_pg() {
    if (bench::env("VELM_TEST_PG_HOST").empty()) {
        std::fprintf(stderr, "bench_catalog: no PostgreSQL server (VELM_TEST_PG_*), skipped\n");
        return;
    }
    const auto record_for = [](std::string database) {
        return bench::server_record(Engine::Postgres, "PG", std::move(database));
    };
    Outcome<LiveConnectionPtr> admin =
        open_postgres(record_for(bench::env("VELM_TEST_PG_DATABASE")));
    if (!admin) {
        std::fprintf(stderr, "bench_catalog: PostgreSQL not reachable: %s\n",
                     admin.error().c_str());
        return;
    }
    // The process id keeps databases of simultaneous runs on one server apart.
    const std::string database = "velm_catalog_bench_" + std::to_string(getpid());
    LiveConnection& server = *admin.value();
    if (bench::run_ok("bench_catalog", server, "CREATE DATABASE " + database)) {
        const ConnectionRecord record = record_for(database);
        Outcome<LiveConnectionPtr> live = open_postgres(record);
        PgConnPtr raw = pg_connect(record);
        // The tables are created only when both connections are open, and in one DO block, which
        // saves a round trip per table. Table i refers to table i - 1 and the first to itself: c1
        // to c1, c2 to c1, c3 to c2. The parent must exist already, so the ascending order
        // matters.
        if (live && raw &&
            bench::run_ok(
                "bench_catalog", *live.value(),
                "DO $$ BEGIN FOR i IN 1.." + std::to_string(k_tables) +
                    " LOOP EXECUTE format('CREATE TABLE c%s (id int PRIMARY KEY, parent int "
                    "REFERENCES c%s(id), c2 text, c3 int, c4 numeric, c5 date, c6 bool, c7 "
                    "varchar(20), c8 float8, c9 text, UNIQUE (c3, c2))', i, CASE WHEN i = 1 THEN "
                    "1 ELSE i - 1 END); EXECUTE format('CREATE INDEX c%s_c7 ON c%s (c7)', i, i); "
                    "END LOOP; END $$")) {
            PGconn* conn = raw.get();
            // The result is dropped on purpose: this load only warms the connection and the
            // server's caches before the seven timed ones.
            time_loads("pg bulk warm-up", 1, [conn] { return load_pg_catalog(conn); });
            const double bulk = time_loads("pg bulk", 7, [conn] { return load_pg_catalog(conn); });
            // This adds rows to c1 but no tables, so the table count checked by the per-relation
            // load below still holds.
            const double insert = insert_then_select(record, 5);
            if (insert >= 0) {
                std::printf("BENCH pg_insert_then_select_1000_tables %.2f ms\n", insert);
            }
            // About a minute per load: one is enough against a figure twenty times smaller.
            const double serial = time_loads("pg per relation", 1, [conn] {
                return reference::load_pg_catalog_per_relation(conn);
            });
            print_pair("pg_catalog_1000_bulk", "pg_catalog_1000_serial", bulk, serial);
        }
    }
    // Runs even when the creation failed, hence IF EXISTS. FORCE ends sessions still attached to
    // the database, which would otherwise block the drop.
    bench::run_ok("bench_catalog", server, "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
}

void bench_mysql() {
    if (bench::env("VELM_TEST_MYSQL_HOST").empty()) {
        std::fprintf(stderr, "bench_catalog: no MySQL server (VELM_TEST_MYSQL_*), skipped\n");
        return;
    }
    const auto record_for = [](std::string database) {
        return bench::server_record(Engine::Mysql, "MYSQL", std::move(database));
    };
    Outcome<LiveConnectionPtr> admin =
        open_mysql(record_for(bench::env("VELM_TEST_MYSQL_DATABASE")));
    if (!admin) {
        std::fprintf(stderr, "bench_catalog: MySQL not reachable: %s\n", admin.error().c_str());
        return;
    }
    const std::string database = "velm_catalog_bench";
    LiveConnection& server = *admin.value();
    // The name is fixed, so remains of an interrupted run are dropped before the database is
    // created again.
    bool ok = bench::run_ok("bench_catalog", server, "DROP DATABASE IF EXISTS " + database) &&
              bench::run_ok("bench_catalog", server, "CREATE DATABASE " + database);
    const ConnectionRecord record = record_for(database);
    Outcome<LiveConnectionPtr> live = open_mysql(record);
    ok = ok && live;
    // `ok` is part of the loop condition, so the first failed CREATE TABLE ends the loop. The
    // parent of table i is i - 1, and table 1 is its own parent, so a referenced table exists by
    // the time it is needed.
    for (std::size_t i = 1; ok && i <= k_tables; ++i) {
        const std::string n = std::to_string(i);
        const std::string parent = std::to_string(i == 1 ? 1 : i - 1);
        ok =
            bench::run_ok("bench_catalog", *live.value(),
                          "CREATE TABLE c" + n +
                              " (id INT PRIMARY KEY, parent INT, c2 VARCHAR(50), c3 INT, c4 "
                              "DECIMAL(10,2), c5 DATE, c6 BOOL, c7 VARCHAR(20), c8 DOUBLE, c9 "
                              "TEXT, UNIQUE (c3, c2), KEY (c7), FOREIGN KEY (parent) REFERENCES c" +
                              parent + " (id))");
    }
    Outcome<MysqlHandle> raw = connect_mysql(mysql_options_for(record));
    if (ok && raw) {
        MYSQL* m = raw.value().get();
        time_loads("mysql bulk warm-up", 1, [m] { return load_mysql_catalog(m); });
        const double bulk = time_loads("mysql bulk", 7, [m] { return load_mysql_catalog(m); });
        const double per_relation = time_loads(
            "mysql per relation", 3, [m] { return reference::load_mysql_catalog_per_relation(m); });
        print_pair("mysql_catalog_1000_bulk", "mysql_catalog_1000_per_relation", bulk,
                   per_relation);
    }
    // Reached after failures too, so a half-filled database doesn't stay on the server.
    bench::run_ok("bench_catalog", server, "DROP DATABASE IF EXISTS " + database);
}

}  // namespace

int main() {
    // Line buffering lets each figure appear as soon as it is printed, even through a pipe, which
    // helps with loads that take a minute.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench_pg();
    bench_mysql();
    return 0;
}
