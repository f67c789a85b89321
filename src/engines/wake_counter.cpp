#include "engines/wake_counter.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace db {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel reads the counter as a plain 32-bit word");

long futex(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value,
           const timespec* timeout = nullptr) {
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation, value, timeout,
                   nullptr, 0);
}

}  // namespace

void WakeCounter::wait_while(std::uint32_t seen) {
    // Counted before the kernel compares the counter: a thread that advances it after the
    // comparison then sees a sleeper and wakes it.
    sleepers_.fetch_add(1);
    futex(count_, FUTEX_WAIT_PRIVATE, seen);
    sleepers_.fetch_sub(1);
}

void WakeCounter::wait_while_for(std::uint32_t seen, std::int64_t timeout_ns) {
    const timespec timeout{static_cast<time_t>(timeout_ns / 1'000'000'000),
                           static_cast<long>(timeout_ns % 1'000'000'000)};
    sleepers_.fetch_add(1);
    futex(count_, FUTEX_WAIT_PRIVATE, seen, &timeout);
    sleepers_.fetch_sub(1);
}

void WakeCounter::wake_one() {
    if (sleepers_.load() > 0) {
        futex(count_, FUTEX_WAKE_PRIVATE, 1);
    }
}

void WakeCounter::wake_all() {
    if (sleepers_.load() > 0) {
        futex(count_, FUTEX_WAKE_PRIVATE, INT_MAX);
    }
}

}  // namespace db
