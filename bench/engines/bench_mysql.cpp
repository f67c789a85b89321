// MySQL engine figures against the VELM_TEST_MYSQL_* server (skipped with a note without one):
// how soon a truncated result reaches the interface for a small and a huge table, how soon the
// worker is ready again after the huge one, and the engine's row reading against a plain
// Connector/C loop.
#include <mysql.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// An admin connection creates a 10,000-row and a 2,000,000-row table in separate databases, and
// the other connections then work on those. The worker is timed on both tables, a raw connection
// repeats the truncated read on the large one, and the engine and a raw loop take turns on a
// 1000-row SELECT on the small one. Set-up or worker failures pass through `ok`, which skips the
// later measurements but not the final drops. A missing server returns 0, while a failed set-up or
// worker run returns 1.
ConnectionRecord server_record(std::string database) {
    return bench::server_record(Engine::Mysql, "MYSQL", std::move(database));
}

using bench::median;

bool run_ok(LiveConnection& connection, const std::string& sql) {
    return bench::run_ok("bench_mysql", connection, sql);
}

// A table t of `rows` rows and 8 mixed columns in its own database. The admin connection has a
// database selected, which the sequence tables need.
bool create_table(LiveConnection& admin, const std::string& database, int rows) {
    // The chain stops at the first failing statement. The leading drop lets a run start over after
    // an interrupted one. `rows` ends up in the name of the sequence table, as in seq_1_to_10000,
    // so it must be at least 1. Row 12345, for example, gets qty 345 and price 123.45, and its
    // note is NULL because 12345 divides by 3; a seq of 40 gives an empty note instead.
    return run_ok(admin, "DROP DATABASE IF EXISTS `" + database + "`") &&
           run_ok(admin, "CREATE DATABASE `" + database + "` CHARACTER SET utf8mb4") &&
           run_ok(admin, "CREATE TABLE `" + database +
                             "`.t (id BIGINT PRIMARY KEY, qty INT, ratio DOUBLE, price "
                             "DECIMAL(10,2), name VARCHAR(32), seen DATETIME, flag TINYINT, note "
                             "VARCHAR(64))") &&
           run_ok(admin, "INSERT INTO `" + database +
                             "`.t SELECT seq, seq % 1000, seq * 0.5, (seq % 100000) / 100, "
                             "CONCAT('name-', seq), '2024-01-01' + INTERVAL seq SECOND, seq % 2, "
                             "IF(seq % 3 = 0, NULL, REPEAT('x', seq % 40)) FROM seq_1_to_" +
                             std::to_string(rows));
}

// One round's pair of times. They don't overlap: ready_ms starts counting only after the truncated
// reply has arrived.
struct WorkerFigures {
    double reply_ms;
    double ready_ms;
};

// Time from Run to the truncated reply, then from the next Run to its reply.
std::vector<WorkerFigures> time_worker(const ConnectionRecord& record, int rounds) {
    std::vector<WorkerFigures> figures;
    WorkerHandle worker = WorkerHandle::start();
    worker.send(Connect{record});
    std::vector<WorkerReply> connected = worker.wait_all();
    if (connected.size() != 1 || !std::holds_alternative<Connected>(connected[0])) {
        std::fprintf(stderr, "bench_mysql: the worker could not connect\n");
        // An empty vector is the failure signal that main tests for, both here and after an
        // unexpected reply.
        return figures;
    }
    std::uint64_t serial = 0;
    for (int i = 0; i < rounds; ++i) {
        std::int64_t start = monotonic_ns();
        worker.send(db::Run{"SELECT * FROM t", record.id, ++serial});
        std::vector<WorkerReply> first = worker.wait_all();
        double reply_ms = elapsed_ms_since(start);
        // A second clock starts once the first reply is in, so work the worker still has to do to
        // get rid of the unread rows shows up here and not in reply_ms.
        std::int64_t next = monotonic_ns();
        worker.send(db::Run{"SELECT 1", record.id, ++serial});
        std::vector<WorkerReply> second = worker.wait_all();
        double ready_ms = elapsed_ms_since(next);
        // The order of the tests matters: the size guards the index, and ok() guards value(). A
        // reply that isn't truncated is rejected, because it would mean that the table was read to
        // its end.
        if (first.size() != 1 || !std::get<QueryFinished>(first[0]).outcome.ok() ||
            !std::get<QueryFinished>(first[0]).outcome.value().truncated || second.size() != 1) {
            std::fprintf(stderr, "bench_mysql: unexpected reply to SELECT * FROM t\n");
            return {};
        }
        figures.push_back({reply_ms, ready_ms});
    }
    return figures;
}

// Returns an open connection that the caller must close, or null after printing the error. The
// character set is an option that has to be set before connecting. On failure the handle still
// holds the message, so it is read before mysql_close frees it.
MYSQL* raw_connect(const ConnectionRecord& record) {
    MYSQL* raw = mysql_init(nullptr);
    mysql_optionsv(raw, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(raw, record.host.c_str(), record.user.c_str(), record.password.c_str(),
                            record.database.c_str(), record.port, nullptr, 0)) {
        std::fprintf(stderr, "bench_mysql: %s\n", mysql_error(raw));
        mysql_close(raw);
        return nullptr;
    }
    return raw;
}

// A plain Connector/C loop reading as many rows of SELECT * FROM t as a truncated reply needs
// (the cap and one more). The rest of the result is then killed from a second connection,
// outside the timing, so the next round starts at once.
double raw_truncated_ms(const ConnectionRecord& record, int rounds) {
    MYSQL* raw = raw_connect(record);
    MYSQL* killer = raw_connect(record);
    std::vector<double> samples;
    // The loop doesn't run when either connection is null, and the function then returns -1.
    for (int i = 0; raw && killer && i < rounds; ++i) {
        std::size_t seen = 0;
        const std::int64_t start = monotonic_ns();
        // 15 is the length of the statement text and has to change with it.
        if (mysql_real_query(raw, "SELECT * FROM t", 15) != 0) {
            break;
        }
        MYSQL_RES* result = mysql_use_result(raw);
        // Rows are streamed, not stored, so the loop can stop early. The count is tested before
        // the fetch: with a cap of 1000 it reads 1001 rows and asks for no more.
        while (result && seen < k_max_rows + 1 && mysql_fetch_row(result)) {
            ++seen;
        }
        samples.push_back(elapsed_ms_since(start));
        // KILL QUERY ends the running statement but keeps the connection for the next round. It
        // has to come before mysql_free_result, which reads an unbuffered result to its end and
        // would otherwise pull in the rest of the two million rows.
        const std::string kill = "KILL QUERY " + std::to_string(mysql_thread_id(raw));
        mysql_real_query(killer, kill.data(), kill.size());
        if (result) {
            mysql_free_result(result);
        }
        // A short read makes the comparison meaningless, so the earlier samples go too. A query
        // that fails outright only ends the loop and keeps them.
        if (seen != k_max_rows + 1) {
            std::fprintf(stderr, "bench_mysql: the plain loop read %zu rows\n", seen);
            samples.clear();
            break;
        }
    }
    for (MYSQL* m : {raw, killer}) {
        if (m) {
            mysql_close(m);
        }
    }
    return samples.empty() ? -1 : median(samples);
}

// The engine against mysql_real_query / mysql_use_result / mysql_fetch_row on the same server.
bool time_select_1000(const ConnectionRecord& record) {
    // Both sides run this exact text. The ORDER BY makes them read the same 1000 rows.
    const std::string sql = "SELECT * FROM t ORDER BY id LIMIT 1000";
    Outcome<LiveConnectionPtr> engine = open_mysql(record);
    MYSQL* raw = mysql_init(nullptr);
    const char* charset = "utf8mb4";
    mysql_optionsv(raw, MYSQL_SET_CHARSET_NAME, charset);
    if (!engine || !raw ||
        !mysql_real_connect(raw, record.host.c_str(), record.user.c_str(), record.password.c_str(),
                            record.database.c_str(), record.port, nullptr, 0)) {
        std::fprintf(stderr, "bench_mysql: could not open the comparison connections\n");
        if (raw) {
            mysql_close(raw);
        }
        return false;
    }
    auto raw_round = [&] {
        std::int64_t start = monotonic_ns();
        if (mysql_real_query(raw, sql.data(), sql.size()) == 0) {
            if (MYSQL_RES* result = mysql_use_result(raw)) {
                std::size_t seen = 0;
                while (MYSQL_ROW row = mysql_fetch_row(result)) {
                    // Column 0 is the primary key and can't be NULL, so this counts rows while
                    // touching the data of each one.
                    seen += row[0] != nullptr;
                }
                mysql_free_result(result);
                if (seen != 1000) {
                    std::fprintf(stderr, "bench_mysql: raw loop read %zu rows\n", seen);
                }
            }
        }
        return elapsed_ms_since(start);
    };
    auto engine_round = [&] {
        std::int64_t start = monotonic_ns();
        Outcome<ResultSet> outcome = engine.value()->run_statement(sql);
        // Read before the ResultSet goes out of scope, so releasing its rows isn't measured. A
        // wrong row count is reported below, but the sample still counts.
        double ms = elapsed_ms_since(start);
        if (!outcome || outcome.value().rows.size() != 1000) {
            std::fprintf(stderr, "bench_mysql: the engine did not read 1000 rows\n");
        }
        return ms;
    };
    // Twenty unrecorded rounds let both connections and the server's caches settle.
    for (int i = 0; i < 20; ++i) {
        raw_round();
        engine_round();
    }
    std::vector<double> ours;
    std::vector<double> peer;
    // The two sides alternate, so a slow spell on the server affects both medians alike.
    for (int i = 0; i < 200; ++i) {
        peer.push_back(raw_round());
        ours.push_back(engine_round());
    }
    mysql_close(raw);
    double ours_ms = median(ours);
    double peer_ms = median(peer);
    std::printf("RATIO mysql_select_1000 %.3f %.3f %.3f\n", ours_ms, peer_ms, ours_ms / peer_ms);
    return true;
}

}  // namespace

int main() {
    if (env("VELM_TEST_MYSQL_HOST").empty()) {
        std::fprintf(stderr, "bench_mysql: skipped, no MySQL server (VELM_TEST_MYSQL_*)\n");
        return 0;
    }
    Outcome<LiveConnectionPtr> admin = open_mysql(server_record(env("VELM_TEST_MYSQL_DATABASE")));
    if (!admin) {
        std::fprintf(stderr, "bench_mysql: skipped, server not reachable: %s\n",
                     admin.error().c_str());
        return 0;
    }
    const std::string small_db = "velm_bench_10k";
    const std::string large_db = "velm_bench_2m";
    // The large table is attempted only if the small one was created.
    bool ok = create_table(*admin.value(), small_db, 10'000) &&
              create_table(*admin.value(), large_db, 2'000'000);
    if (ok) {
        // The small table gets more rounds because each one is cheap; 21 and 7 are both odd, so a
        // single middle sample exists.
        std::vector<WorkerFigures> small = time_worker(server_record(small_db), 21);
        std::vector<WorkerFigures> large = time_worker(server_record(large_db), 7);
        ok = !small.empty() && !large.empty();
        if (ok) {
            std::vector<double> small_reply, large_reply, large_ready;
            for (const WorkerFigures& f : small) {
                small_reply.push_back(f.reply_ms);
            }
            for (const WorkerFigures& f : large) {
                large_reply.push_back(f.reply_ms);
                large_ready.push_back(f.ready_ms);
            }
            std::printf("BENCH mysql_truncated_result_10k %.3f ms\n", median(small_reply));
            std::printf("BENCH mysql_truncated_result_2m %.3f ms\n", median(large_reply));
            std::printf("BENCH mysql_ready_after_2m %.3f ms\n", median(large_ready));
            // This comparison is optional: a result of -1 drops the RATIO line but leaves `ok`
            // untouched.
            const double raw = raw_truncated_ms(server_record(large_db), 7);
            if (raw > 0) {
                const double ours = median(large_reply);
                std::printf("RATIO mysql_truncated_result_2m_raw %.3f %.3f %.3f\n", ours, raw,
                            ours / raw);
            }
            ok = time_select_1000(server_record(small_db));
        }
    }
    (void)admin.value()->run_statement("DROP DATABASE IF EXISTS `" + small_db + "`");
    (void)admin.value()->run_statement("DROP DATABASE IF EXISTS `" + large_db + "`");
    std::fflush(stdout);
    // Status 1 covers a failed table creation, a failed worker series or comparison connections
    // that could not be opened.
    return ok ? 0 : 1;
}
