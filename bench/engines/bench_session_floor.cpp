// The session's round trip for SELECT 1 against the floor of the same hand-over on this machine:
// a request handed to a thread that waits on a condition variable, which answers by raising a
// flag, with no statement and no channel. Both are measured the same way, in alternating blocks
// of one run, so machine load falls on both alike. The interface side spins on the reply flag in
// both, as the session_select1 figure does; the worker side waits without spinning. Before each
// round both pause, untimed, long enough for the waiting thread to be asleep: a request that
// catches it still on its way into the wait costs no wake-up and is not the floor.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "engines/sample.h"
#include "engines/session.h"
#include "session_bench.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int k_warmup = 200;
constexpr int k_blocks = 10;
constexpr int k_per_block = 300;

void let_the_thread_sleep() {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

double micros(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// A thread that sleeps on a condition variable until asked, then raises the reply flag.
class PingPong {
  public:
    PingPong() : thread_([this] { serve(); }) {}
    PingPong(const PingPong&) = delete;
    PingPong& operator=(const PingPong&) = delete;
    ~PingPong() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    double round_us() {
        let_the_thread_sleep();
        replied_.store(false, std::memory_order_relaxed);
        const auto start = Clock::now();
        {
            std::lock_guard lock(mutex_);
            requested_ = true;
        }
        wake_.notify_one();
        while (!replied_.load(std::memory_order_acquire)) {
        }
        return micros(start, Clock::now());
    }

  private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return requested_ || stop_; });
            if (stop_) {
                return;
            }
            requested_ = false;
            replied_.store(true, std::memory_order_release);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool stop_ = false;
    std::atomic<bool> replied_{false};
    std::thread thread_;
};

// From run until the QueryFinished reply is applied, as session_select1 measures it.
double session_round_us(db::Session& session, std::atomic<bool>& replied) {
    let_the_thread_sleep();
    return bench::session_select1_us(session, replied);
}

}  // namespace

int main() {
    std::atomic<bool> replied{false};
    db::Session session;
    db::build_sample_workspace(session);
    session.set_reply_callback([&replied] { replied.store(true, std::memory_order_release); });
    PingPong floor;
    for (int i = 0; i < k_warmup; ++i) {
        floor.round_us();
        session_round_us(session, replied);
    }
    std::vector<double> ours, bare;
    for (int block = 0; block < k_blocks; ++block) {
        for (int i = 0; i < k_per_block; ++i) {
            bare.push_back(floor.round_us());
        }
        for (int i = 0; i < k_per_block; ++i) {
            ours.push_back(session_round_us(session, replied));
        }
    }
    session.set_reply_callback({});
    const double a = bench::median(ours);
    const double b = bench::median(bare);
    std::printf("RATIO session_select1_floor %.2f %.2f %.2f\n", a, b, a / b);
    return 0;
}
