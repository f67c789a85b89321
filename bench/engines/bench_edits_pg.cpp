// Applying staged edits against the VELM_TEST_PG_* server (skipped with a note without one):
//   apply_100_edits_pg  100 cell edits of a 100-row table applied through the session, from the
//                       request until the page read again after them has arrived; median of 30
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engines/edit_statements.h"
#include "engines/session.h"
#include "server_bench.h"

namespace {

using namespace db;

double apply_rounds(const ConnectionRecord& record) {
    Session session;
    session.add_connection_local(record);
    session.wait();
    if (!session.connected() || !session.browse("public", "edited")) {
        std::fprintf(stderr, "bench_edits_pg: %s\n", session.status().text.c_str());
        return -1;
    }
    session.wait();
    EditTarget target{Engine::Postgres, "public", "edited", {"id", "name", "n"}, {0}};
    std::vector<double> times;
    for (int round = 0; round < 30; ++round) {
        std::vector<RowChange> changes;
        for (int i = 1; i <= 100; ++i) {
            changes.push_back(
                {RowChange::Kind::Update,
                 {Cell::integer(i)},
                 {{1, "round " + std::to_string(round) + " row " + std::to_string(i)}}});
        }
        const auto start = std::chrono::steady_clock::now();
        session.apply_edits(edit_statements(target, changes));
        session.wait();  // the Apply's answer, which asks for the page
        session.wait();  // and the page
        const auto end = std::chrono::steady_clock::now();
        if (!session.last_apply() || !session.last_apply()->ok) {
            std::fprintf(stderr, "bench_edits_pg: %s\n", session.status().text.c_str());
            return -1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    return bench::median(times);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (bench::env("VELM_TEST_PG_HOST").empty()) {
        std::fprintf(stderr, "bench_edits_pg: no PostgreSQL server (VELM_TEST_PG_*), skipped\n");
        return 0;
    }
    Outcome<LiveConnectionPtr> admin = open_postgres(
        bench::server_record(Engine::Postgres, "PG", bench::env("VELM_TEST_PG_DATABASE")));
    if (!admin) {
        std::fprintf(stderr, "bench_edits_pg: server not reachable, skipped: %s\n",
                     admin.error().c_str());
        return 0;
    }
    const std::string database = "velm_edits_bench_" + std::to_string(getpid());
    LiveConnection& server = *admin.value();
    if (bench::run_ok("bench_edits_pg", server, "CREATE DATABASE " + database)) {
        const ConnectionRecord record = bench::server_record(Engine::Postgres, "PG", database);
        Outcome<LiveConnectionPtr> live = open_postgres(record);
        if (live &&
            bench::run_ok("bench_edits_pg", *live.value(),
                          "CREATE TABLE edited (id int PRIMARY KEY, name text, n int)") &&
            bench::run_ok(
                "bench_edits_pg", *live.value(),
                "INSERT INTO edited SELECT i, 'row ' || i, i FROM generate_series(1, 100) i")) {
            live.value().reset();
            const double ms = apply_rounds(record);
            if (ms >= 0)
                std::printf("BENCH apply_100_edits_pg %.2f ms\n", ms);
        }
    }
    bench::run_ok("bench_edits_pg", server,
                  "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
    return 0;
}
