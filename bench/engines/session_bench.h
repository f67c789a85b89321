// What the session benchmarks share: one SELECT 1 round trip through the session, timed the same
// way wherever it is compared with something else.
#pragma once

#include <atomic>
#include <chrono>

#include "engines/session.h"

namespace bench {

// From run until the QueryFinished reply is applied, in microseconds. The session's reply
// callback must raise `replied`; this thread spins on it, so the reply side costs no
// condition-variable wake.
inline double session_select1_us(db::Session& session, std::atomic<bool>& replied) {
    using Clock = std::chrono::steady_clock;
    replied.store(false, std::memory_order_relaxed);
    const auto start = Clock::now();
    session.run("SELECT 1");
    while (session.running()) {
        while (!replied.load(std::memory_order_acquire)) {
        }
        replied.store(false, std::memory_order_relaxed);
        session.poll();
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace bench
