// An unbounded first-in first-out channel between two threads. Sending never blocks; a closed
// channel refuses new values but still hands out the ones already queued.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "engines/result_set.h"
#include "engines/wake_counter.h"

namespace db {

template <class T>
class Channel {
  public:
    // False when the channel is closed; the value is then dropped.
    bool send(T value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return false;
            }
            queue_.push_back(std::move(value));
            changes_.advance();
        }
        changes_.wake_one();
        return true;
    }

    // Blocks until a value arrives; nothing once the channel is closed and drained.
    std::optional<T> receive() {
        for (;;) {
            std::uint32_t seen = 0;
            {
                std::lock_guard lock(mutex_);
                if (closed_ || !queue_.empty()) {
                    return pop_locked();
                }
                seen = changes_.value();
            }
            changes_.wait_while(seen);
        }
    }

    // The same, giving up (nothing) once `timeout_ns` has passed.
    std::optional<T> receive_for(std::int64_t timeout_ns) {
        const std::int64_t until = monotonic_ns() + std::max<std::int64_t>(timeout_ns, 0);
        for (;;) {
            std::uint32_t seen = 0;
            {
                std::lock_guard lock(mutex_);
                if (closed_ || !queue_.empty()) {
                    return pop_locked();
                }
                seen = changes_.value();
            }
            const std::int64_t left = until - monotonic_ns();
            if (left <= 0) {
                return std::nullopt;
            }
            changes_.wait_while_for(seen, left);
        }
    }

    std::optional<T> try_receive() {
        std::lock_guard lock(mutex_);
        return pop_locked();
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            changes_.advance();
        }
        changes_.wake_all();
    }

  private:
    std::optional<T> pop_locked() {
        if (queue_.empty()) {
            return std::nullopt;
        }
        std::optional<T> value(std::move(queue_.front()));
        queue_.pop_front();
        return value;
    }

    std::mutex mutex_;
    std::deque<T> queue_;
    bool closed_ = false;
    // Advanced under the mutex with every value sent and with closing; a receiver that found
    // nothing sleeps on it.
    WakeCounter changes_;
};

}  // namespace db
