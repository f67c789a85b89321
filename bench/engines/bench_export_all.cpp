// Exporting every row of a 1,000,000-row, 8-column table to a CSV file, against each engine's own
// command-line export of the same rows in the same run: sqlite3 -csv, psql's \copy ... csv and
// mariadb --batch. Also the peak resident memory growth of the export (the largest of the three).
// SQLite on a temporary file; PostgreSQL and MariaDB on the VELM_TEST_PG_* and VELM_TEST_MYSQL_*
// servers (each skipped with a note without one).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engines/csv_file_export.h"
#include "engines/live_connection.h"
#include "server_bench.h"

namespace {

using namespace db;
namespace fs = std::filesystem;

constexpr int k_rounds = 3;
double g_rss_growth_mib = 0;

bool run_ok(LiveConnection& connection, const std::string& sql) {
    return bench::run_ok("bench_export_all", connection, sql);
}

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// VmHWM or VmRSS of this process, in KiB.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(std::string(field).size()));
        }
    }
    return 0;
}

void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs `argv` with stdout to `out` (when given) and `env` added; its wall time in ms, or -1.
double run_peer(const std::vector<std::string>& argv, const std::string& out,
                const std::vector<std::string>& env) {
    const double start = now_ms();
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        if (!out.empty() && !std::freopen(out.c_str(), "w", stdout)) {
            ::_exit(127);
        }
        for (const std::string& e : env) {
            ::putenv(const_cast<char*>(e.c_str()));
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const double ms = now_ms() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_export_all: %s failed (%d)\n", argv[0].c_str(), status);
        return -1;
    }
    return ms;
}

void compare(const char* name, LiveConnection& live, const std::string& select,
             const std::vector<std::string>& peer, const std::vector<std::string>& peer_env,
             bool peer_writes_stdout) {
    const fs::path dir = fs::temp_directory_path() /
                         ("velm_export_bench_" + std::to_string(::getpid()) + "_" + name);
    fs::create_directories(dir);
    std::vector<double> ours;
    std::vector<double> theirs;
    BoundStatement statement;
    statement.append(select);
    for (int round = 0; round < k_rounds; ++round) {
        const std::string path = (dir / "ours.csv").string();
        fs::remove(path);
        reset_peak();
        const long before = status_kib("VmRSS:");
        ExportProgress progress;
        const double start = now_ms();
        Outcome<std::uint64_t> written = export_csv_file(live, statement, path, progress);
        ours.push_back(now_ms() - start);
        const double growth = static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
        g_rss_growth_mib = std::max(g_rss_growth_mib, growth);
        if (!written || written.value() != 1'000'000) {
            std::fprintf(stderr, "bench_export_all: %s: %s\n", name,
                         written ? "short export" : written.error().c_str());
            fs::remove_all(dir);
            return;
        }
        const std::string theirs_path = (dir / "peer.csv").string();
        std::vector<std::string> argv = peer;
        for (std::string& a : argv) {
            const auto at = a.find("{out}");
            if (at != std::string::npos) {
                a.replace(at, 5, theirs_path);
            }
        }
        const double ms = run_peer(argv, peer_writes_stdout ? theirs_path : "", peer_env);
        if (ms < 0) {
            fs::remove_all(dir);
            return;
        }
        theirs.push_back(ms);
        fs::remove(theirs_path);
    }
    fs::remove_all(dir);
    const double a = bench::median(ours);
    const double b = bench::median(theirs);
    std::printf("RATIO export_all_1m_%s %.1f %.1f %.3f\n", name, a, b, a / b);
}

void bench_sqlite() {
    const fs::path file =
        fs::temp_directory_path() / ("velm_export_bench_" + std::to_string(::getpid()) + ".db");
    Outcome<LiveConnectionPtr> live = open_sqlite_file(file.string());
    if (live &&
        run_ok(*live.value(),
               "CREATE TABLE t (id INTEGER PRIMARY KEY, qty INTEGER, ratio REAL, name TEXT, seen "
               "TEXT, flag INTEGER, note TEXT, price REAL)") &&
        run_ok(*live.value(),
               "INSERT INTO t WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
               "WHERE i < 1000000) SELECT i, i % 1000, i * 0.5, 'name-' || i, "
               "datetime(1700000000 + i, 'unixepoch'), i % 2, substr('xxxxxxxxxxxxxxxx', 1, "
               "i % 16), (i % 100000) / 100.0 FROM c")) {
        compare("sqlite", *live.value(), "SELECT * FROM t",
                {"sqlite3", "-csv", "-header", file.string(), "SELECT * FROM t"}, {}, true);
    }
    live = Error{"closed"};
    std::error_code ignored;
    fs::remove(file, ignored);
}

void bench_pg() {
    if (bench::env("VELM_TEST_PG_HOST").empty()) {
        std::fprintf(stderr, "bench_export_all: no PostgreSQL server, pg skipped\n");
        return;
    }
    Outcome<LiveConnectionPtr> admin = open_postgres(
        bench::server_record(Engine::Postgres, "PG", bench::env("VELM_TEST_PG_DATABASE")));
    if (!admin) {
        std::fprintf(stderr, "bench_export_all: %s\n", admin.error().c_str());
        return;
    }
    const std::string database = "velm_export_bench_" + std::to_string(::getpid());
    if (run_ok(*admin.value(), "CREATE DATABASE " + database)) {
        const ConnectionRecord record = bench::server_record(Engine::Postgres, "PG", database);
        Outcome<LiveConnectionPtr> live = open_postgres(record);
        if (live &&
            run_ok(
                *live.value(),
                "CREATE TABLE t AS SELECT i::int8 AS id, (i % 1000)::int4 AS qty, i * 0.5::float8 "
                "AS ratio, 'name-' || i AS name, timestamptz '2024-01-01' + i * interval '1 "
                "second' AS seen, i % 2 = 0 AS flag, repeat('x', i % 16) AS note, "
                "(i % 100000 / 100.0)::numeric(10,2) AS price FROM generate_series(1, 1000000) "
                "i")) {
            compare("pg", *live.value(), "SELECT * FROM t",
                    {"psql", "-X", "-q", "-h", record.host, "-p", std::to_string(record.port), "-U",
                     record.user, "-d", database, "-c",
                     "\\copy (SELECT * FROM t) to '{out}' csv header"},
                    {"PGPASSWORD=" + record.password}, false);
        }
    }
    run_ok(*admin.value(), "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
}

void bench_mysql() {
    if (bench::env("VELM_TEST_MYSQL_HOST").empty()) {
        std::fprintf(stderr, "bench_export_all: no MySQL server, mysql skipped\n");
        return;
    }
    Outcome<LiveConnectionPtr> admin = open_mysql(
        bench::server_record(Engine::Mysql, "MYSQL", bench::env("VELM_TEST_MYSQL_DATABASE")));
    if (!admin) {
        std::fprintf(stderr, "bench_export_all: %s\n", admin.error().c_str());
        return;
    }
    const std::string database = "velm_export_bench_" + std::to_string(::getpid());
    LiveConnection& server = *admin.value();
    if (run_ok(server, "CREATE DATABASE `" + database + "` CHARACTER SET utf8mb4") &&
        run_ok(server, "CREATE TABLE `" + database +
                           "`.t (id BIGINT PRIMARY KEY, qty INT, ratio DOUBLE, name VARCHAR(32), "
                           "seen DATETIME, flag TINYINT, note VARCHAR(16), price DECIMAL(10,2))") &&
        run_ok(server, "INSERT INTO `" + database +
                           "`.t SELECT seq, seq % 1000, seq * 0.5, CONCAT('name-', seq), "
                           "'2024-01-01' + INTERVAL seq SECOND, seq % 2, REPEAT('x', seq % 16), "
                           "(seq % 100000) / 100 FROM seq_1_to_1000000")) {
        const ConnectionRecord record = bench::server_record(Engine::Mysql, "MYSQL", database);
        Outcome<LiveConnectionPtr> live = open_mysql(record);
        if (live) {
            compare(
                "mysql", *live.value(), "SELECT * FROM t",
                {"mariadb", "--batch", "--quick", "-h", record.host, "-P",
                 std::to_string(record.port), "-u", record.user, database, "-e", "SELECT * FROM t"},
                {"MYSQL_PWD=" + record.password}, true);
        }
    }
    run_ok(server, "DROP DATABASE IF EXISTS `" + database + "`");
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench_sqlite();
    bench_pg();
    bench_mysql();
    std::printf("BENCH export_all_1m_rss_growth %.1f MiB\n", g_rss_growth_mib);
    return 0;
}
