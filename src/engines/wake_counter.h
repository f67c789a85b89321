// A counter a thread can sleep on until another thread moves it: how the channels wake their
// receiver. A condition variable would do, but a thread woken there must first release the mutex
// handed back to it, which the wake-up left marked contended: one more system call between every
// request and its work. Waking here costs a system call only when a thread is asleep.
#pragma once

#include <atomic>
#include <cstdint>

namespace db {

class WakeCounter {
  public:
    std::uint32_t value() const { return count_.load(); }
    // Moves the counter; the wake that follows reaches a thread that saw the old value.
    void advance() { count_.fetch_add(1); }
    // Sleeps until the counter differs from `seen`; returns at once when it already does. May
    // also return early, so callers check their condition again.
    void wait_while(std::uint32_t seen);
    // The same, for at most `timeout_ns` (relative, at least 0).
    void wait_while_for(std::uint32_t seen, std::int64_t timeout_ns);
    void wake_one();
    void wake_all();

  private:
    std::atomic<std::uint32_t> count_{0};
    std::atomic<std::uint32_t> sleepers_{0};
};

}  // namespace db
