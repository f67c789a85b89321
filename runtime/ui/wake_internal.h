// The shared end of wake handles: the host attaches a callback that posts to the interface
// thread; detaching (at close) makes later wakes no-ops.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace velm_ui::host {

struct WakeTarget {
    void wake() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!post)
            return;
        // Coalesce: one posted wake until the host has taken it.
        if (pending.exchange(true))
            return;
        post();
    }
    void attach(std::function<void()> p) {
        std::lock_guard<std::mutex> lock(mutex);
        post = std::move(p);
    }
    void detach() {
        std::lock_guard<std::mutex> lock(mutex);
        post = nullptr;
    }
    // Interface thread: called when the posted wake is handled.
    bool take() { return pending.exchange(false); }

    std::mutex mutex;
    std::function<void()> post;
    std::atomic<bool> pending{false};
};

}  // namespace velm_ui::host
