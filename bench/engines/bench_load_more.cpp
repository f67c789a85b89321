// Loading more of an open query result on the VELM_TEST_PG_* server (skipped with a note without
// one): the next 1,000 rows of an 8-column result whose rest waits in a cursor, from the FetchMore
// request to its reply, as the interface sees it.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engines/live_connection.h"
#include "engines/worker.h"
#include "server_bench.h"

namespace {

using namespace db;

constexpr const char* k_columns =
    "i::int8 AS id, (i % 1000)::int4 AS a, 'name ' || i AS b, i * 0.5::float8 AS c, "
    "(i / 7.0)::numeric(12,4) AS d, timestamptz '2024-01-01' + i * interval '1 second' AS e, "
    "i % 2 = 0 AS f, md5(i::text)::varchar(32) AS g";

template <class T>
std::optional<T> reply_of(WorkerHandle& worker) {
    std::vector<WorkerReply> replies = worker.wait_all();
    if (replies.size() != 1 || !std::holds_alternative<T>(replies[0])) {
        return std::nullopt;
    }
    return std::get<T>(std::move(replies[0]));
}

void bench_load_more(const ConnectionRecord& record) {
    WorkerHandle worker = WorkerHandle::start();
    worker.send(Connect{record});
    if (!reply_of<Connected>(worker)) {
        std::fprintf(stderr, "bench_load_more: connect failed\n");
        return;
    }
    std::vector<double> samples;
    std::uint64_t serial = 0;
    for (int round = 0; round < 5; ++round) {
        const std::uint64_t run = ++serial;
        worker.send(Run{"SELECT * FROM rows_200k", record.id, run});
        std::optional<QueryFinished> first = reply_of<QueryFinished>(worker);
        if (!first || !first->outcome || !first->rest_open) {
            std::fprintf(stderr, "bench_load_more: the result's rest is not open\n");
            return;
        }
        for (int batch = 0; batch < 40; ++batch) {
            const std::int64_t start = monotonic_ns();
            worker.send(FetchMore{record.id, run, ++serial});
            std::optional<MoreRows> more = reply_of<MoreRows>(worker);
            const double ms = elapsed_ms_since(start);
            if (!more || !more->batch.rows || more->batch.rows.value().rows.size() != 1000) {
                std::fprintf(stderr, "bench_load_more: a batch failed\n");
                return;
            }
            samples.push_back(ms);
        }
    }
    std::printf("BENCH query_load_more_1000_pg %.2f ms\n", bench::median(samples));
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (bench::env("VELM_TEST_PG_HOST").empty()) {
        std::fprintf(stderr, "bench_load_more: no PostgreSQL server (VELM_TEST_PG_*), skipped\n");
        return 0;
    }
    const ConnectionRecord admin_record =
        bench::server_record(Engine::Postgres, "PG", bench::env("VELM_TEST_PG_DATABASE"));
    Outcome<LiveConnectionPtr> admin = open_postgres(admin_record);
    if (!admin) {
        std::fprintf(stderr, "bench_load_more: server not reachable, skipped: %s\n",
                     admin.error().c_str());
        return 0;
    }
    const std::string database = "velm_more_bench_" + std::to_string(getpid());
    LiveConnection& server = *admin.value();
    if (bench::run_ok("bench_load_more", server, "CREATE DATABASE " + database)) {
        const ConnectionRecord record = bench::server_record(Engine::Postgres, "PG", database);
        Outcome<LiveConnectionPtr> live = open_postgres(record);
        if (live &&
            bench::run_ok("bench_load_more", *live.value(),
                          std::string("CREATE TABLE rows_200k AS SELECT ") + k_columns +
                              " FROM generate_series(1, 200000) i") &&
            bench::run_ok("bench_load_more", *live.value(), "VACUUM ANALYZE rows_200k")) {
            live.value().reset();
            bench_load_more(record);
        }
    }
    bench::run_ok("bench_load_more", server,
                  "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
    return 0;
}
