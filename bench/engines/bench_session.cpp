// Round trip of one statement through the session and its worker thread, against the same
// statement on the SQLite C API in this thread. The difference is the price of keeping the
// interface thread free: two channel hand-overs and one thread wake-up per statement.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_util.h"
#include "engines/sample.h"
#include "engines/session.h"
#include "session_bench.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int k_warmup = 200;
constexpr int k_runs = 5000;

using bench::median;

double micros(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// From run until the QueryFinished reply is applied, spinning on the reply flag.
double session_spin_us(db::Session& session, std::atomic<bool>& replied) {
    std::vector<double> samples;
    for (int i = 0; i < k_warmup + k_runs; ++i) {
        const double us = bench::session_select1_us(session, replied);
        if (i >= k_warmup) {
            samples.push_back(us);
        }
    }
    return median(std::move(samples));
}

// The same with the blocking wait, as the start-up flows use it: two thread wake-ups.
double session_wait_us(db::Session& session) {
    std::vector<double> samples;
    for (int i = 0; i < k_warmup + k_runs; ++i) {
        const auto start = Clock::now();
        session.run("SELECT 1");
        session.wait();
        const auto end = Clock::now();
        if (i >= k_warmup) {
            samples.push_back(micros(start, end));
        }
    }
    return median(std::move(samples));
}

double direct_us() {
    sqlite3* handle = nullptr;
    if (sqlite3_open(":memory:", &handle) != SQLITE_OK) {
        return 0.0;
    }
    std::vector<double> samples;
    for (int i = 0; i < k_warmup + k_runs; ++i) {
        const auto start = Clock::now();
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(handle, "SELECT 1", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            static_cast<void>(sqlite3_column_int64(statement, 0));
        }
        sqlite3_finalize(statement);
        const auto end = Clock::now();
        if (i >= k_warmup) {
            samples.push_back(micros(start, end));
        }
    }
    sqlite3_close(handle);
    return median(std::move(samples));
}

}  // namespace

int main() {
    std::atomic<bool> replied{false};
    db::Session session;
    db::build_sample_workspace(session);
    session.set_reply_callback([&replied] { replied.store(true, std::memory_order_release); });

    const double ours = session_spin_us(session, replied);
    const double blocking = session_wait_us(session);
    const double direct = direct_us();
    std::printf("RATIO session_select1 %.2f %.2f %.2f\n", ours, direct, ours / direct);
    std::printf("BENCH session_select1_blocking_wait %.2f us\n", blocking);
    std::printf("BENCH sqlite_select1_direct %.2f us\n", direct);
    session.set_reply_callback({});
    return 0;
}
