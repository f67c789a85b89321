#include "crdt/batch_workers.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace velm_crdt::detail {

namespace {
std::atomic<unsigned> threads_set{0};
std::atomic<std::uint8_t> write_version{3};
std::atomic<unsigned> segment_log{15};
constexpr unsigned k_max_threads = 8;
}  // namespace

void set_batch_threads(unsigned n) {
    threads_set = n;
}

unsigned batch_threads() {
    if (unsigned n = threads_set.load()) {
        return n;
    }
    // Asking the system reads files under /sys, which would cost more than a small batch.
    static const unsigned cores =
        std::clamp(std::thread::hardware_concurrency(), 1u, k_max_threads);
    return cores;
}

void run_parallel(std::size_t n, const std::function<void(std::size_t)>& fn) {
    std::size_t threads = std::min<std::size_t>(batch_threads(), n);
    if (threads <= 1) {
        for (std::size_t i = 0; i < n; ++i) {
            fn(i);
        }
        return;
    }
    std::atomic<std::size_t> next{0};
    std::function<void()> work = [&] {
        for (std::size_t i = next++; i < n; i = next++) {
            fn(i);
        }
    };
    Helpers helpers(threads - 1, work);
    work();
}

Helpers::Helpers(std::size_t n, const std::function<void()>& fn) {
    threads_.reserve(n);
    for (std::size_t t = 0; t < n; ++t) {
        // A thread that cannot be started leaves its share to the others.
        try {
            threads_.emplace_back(fn);
        } catch (const std::system_error&) {
            break;
        }
    }
}

void Helpers::join() {
    for (auto& t : threads_) {
        t.join();
    }
    threads_.clear();
}

void set_batch_write_version(std::uint8_t v) {
    write_version = v;
}
std::uint8_t batch_write_version() {
    return write_version.load();
}
void set_batch_segment_log(unsigned log) {
    segment_log = log;
}
unsigned batch_segment_log() {
    return segment_log.load();
}

}  // namespace velm_crdt::detail
