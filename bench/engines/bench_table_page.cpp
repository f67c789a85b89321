// The Data tab's page deep in a 1,000,000-row table with an integer key, request to reply
// through the worker: the next page from row 900,000 by key (the pager's way), and the same page
// by OFFSET for comparison. SQLite on a temporary file; PostgreSQL and MariaDB on the
// VELM_TEST_PG_* and VELM_TEST_MYSQL_* servers (each skipped with a note without one).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engines/live_connection.h"
#include "engines/worker.h"
#include "server_bench.h"

namespace {

using namespace db;

constexpr int k_rounds = 21;
constexpr std::int64_t k_row = 900'000;

// Milliseconds from sending `browse` to its reply; negative on a failed page.
double time_page(WorkerHandle& worker, const Browse& browse) {
    const auto start = std::chrono::steady_clock::now();
    worker.send(browse);
    std::vector<WorkerReply> replies = worker.wait_all();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (replies.size() != 1 || !std::holds_alternative<Page>(replies[0])) {
        return -1;
    }
    const Page& page = std::get<Page>(replies[0]);
    if (!page.outcome || page.outcome.value().rows.size() != 100) {
        std::fprintf(stderr, "bench_table_page: %s\n",
                     page.outcome ? "short page" : page.outcome.error().c_str());
        return -1;
    }
    return ms;
}

void bench_engine(const char* name, const ConnectionRecord& record, const std::string& schema) {
    WorkerHandle worker = WorkerHandle::start();
    worker.send(Connect{record});
    std::vector<WorkerReply> connected = worker.wait_all();
    if (connected.size() != 1 || !std::holds_alternative<Connected>(connected[0])) {
        std::fprintf(stderr, "bench_table_page: %s: could not connect\n", name);
        return;
    }
    Browse by_key{schema, "t", record.id, 100, static_cast<std::uint64_t>(k_row)};
    by_key.move = PageMove::Next;
    by_key.key = {"id"};
    by_key.boundary = {Cell::integer(k_row)};
    Browse by_offset = by_key;
    by_offset.move = PageMove::At;
    by_offset.boundary.clear();
    std::vector<double> keyed;
    std::vector<double> offset;
    for (int round = 0; round < k_rounds; ++round) {
        keyed.push_back(time_page(worker, by_key));
        offset.push_back(time_page(worker, by_offset));
        if (keyed.back() < 0 || offset.back() < 0) {
            return;
        }
    }
    std::printf("BENCH data_page_deep_1m_%s %.3f ms\n", name, bench::median(keyed));
    std::printf("BENCH data_page_deep_offset_1m_%s %.3f ms\n", name, bench::median(offset));
}

bool run_ok(LiveConnection& connection, const std::string& sql) {
    return bench::run_ok("bench_table_page", connection, sql);
}

void bench_sqlite() {
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("velm_page_bench_" + std::to_string(getpid()) + ".db");
    {
        Outcome<LiveConnectionPtr> live = open_sqlite_file(file.string());
        if (!live ||
            !run_ok(*live.value(),
                    "CREATE TABLE t (id INTEGER PRIMARY KEY, qty INTEGER, ratio REAL, name TEXT, "
                    "seen TEXT, flag INTEGER, note TEXT, price REAL)") ||
            !run_ok(*live.value(),
                    "INSERT INTO t WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                    "WHERE i < 1000000) SELECT i, i % 1000, i * 0.5, 'name-' || i, "
                    "datetime(1700000000 + i, 'unixepoch'), i % 2, substr('xxxxxxxxxxxxxxxx', 1, "
                    "i % 16), (i % 100000) / 100.0 FROM c")) {
            return;
        }
    }
    ConnectionRecord record;
    record.id = Uuid::random_v4();
    record.name = "bench";
    record.engine = Engine::Sqlite;
    record.file_path = file.string();
    bench_engine("sqlite", record, "main");
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

void bench_pg() {
    if (bench::env("VELM_TEST_PG_HOST").empty()) {
        std::fprintf(stderr, "bench_table_page: no PostgreSQL server, pg skipped\n");
        return;
    }
    Outcome<LiveConnectionPtr> admin = open_postgres(
        bench::server_record(Engine::Postgres, "PG", bench::env("VELM_TEST_PG_DATABASE")));
    if (!admin) {
        std::fprintf(stderr, "bench_table_page: %s\n", admin.error().c_str());
        return;
    }
    const std::string database = "velm_page_bench_" + std::to_string(getpid());
    if (run_ok(*admin.value(), "CREATE DATABASE " + database)) {
        const ConnectionRecord record = bench::server_record(Engine::Postgres, "PG", database);
        Outcome<LiveConnectionPtr> live = open_postgres(record);
        if (live &&
            run_ok(*live.value(),
                   "CREATE TABLE t AS SELECT i::int8 AS id, (i % 1000)::int4 AS qty, i * 0.5 AS "
                   "ratio, 'name-' || i AS name, timestamptz '2024-01-01' + i * interval '1 "
                   "second' AS seen, i % 2 = 0 AS flag, repeat('x', i % 16) AS note, "
                   "(i % 100000 / 100.0)::numeric(10,2) AS price FROM generate_series(1, 1000000) "
                   "i") &&
            run_ok(*live.value(), "ALTER TABLE t ADD PRIMARY KEY (id)") &&
            run_ok(*live.value(), "VACUUM ANALYZE t")) {
            live.value().reset();
            bench_engine("pg", record, "public");
        }
    }
    run_ok(*admin.value(), "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
}

void bench_mysql() {
    if (bench::env("VELM_TEST_MYSQL_HOST").empty()) {
        std::fprintf(stderr, "bench_table_page: no MySQL server, mysql skipped\n");
        return;
    }
    Outcome<LiveConnectionPtr> admin = open_mysql(
        bench::server_record(Engine::Mysql, "MYSQL", bench::env("VELM_TEST_MYSQL_DATABASE")));
    if (!admin) {
        std::fprintf(stderr, "bench_table_page: %s\n", admin.error().c_str());
        return;
    }
    const std::string database = "velm_page_bench_" + std::to_string(getpid());
    LiveConnection& server = *admin.value();
    if (run_ok(server, "CREATE DATABASE `" + database + "` CHARACTER SET utf8mb4") &&
        run_ok(server, "CREATE TABLE `" + database +
                           "`.t (id BIGINT PRIMARY KEY, qty INT, ratio DOUBLE, name VARCHAR(32), "
                           "seen DATETIME, flag TINYINT, note VARCHAR(16), price DECIMAL(10,2))") &&
        run_ok(server, "INSERT INTO `" + database +
                           "`.t SELECT seq, seq % 1000, seq * 0.5, CONCAT('name-', seq), "
                           "'2024-01-01' + INTERVAL seq SECOND, seq % 2, REPEAT('x', seq % 16), "
                           "(seq % 100000) / 100 FROM seq_1_to_1000000")) {
        bench_engine("mysql", bench::server_record(Engine::Mysql, "MYSQL", database), database);
    }
    run_ok(server, "DROP DATABASE IF EXISTS `" + database + "`");
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench_sqlite();
    bench_pg();
    bench_mysql();
    return 0;
}
