// The threads a batch is read with, and the knobs tests and benchmarks turn: how many threads
// (min(8, cores) unless set; 1 does everything on the calling thread, in order), the version
// batches are written in, and the length of a hashing segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace velm_crdt::detail {

void set_batch_threads(unsigned n);  // 0: the default
unsigned batch_threads();
// Calls fn(0) .. fn(n - 1), each once, on up to batch_threads() threads (the caller is one of
// them); returns when every call has returned. fn must not throw.
void run_parallel(std::size_t n, const std::function<void(std::size_t)>& fn);

// Threads running fn beside the caller until joined (by the destructor at the latest); fewer
// than asked, or none, when the system refuses more. fn must not throw.
class Helpers {
  public:
    Helpers(std::size_t n, const std::function<void()>& fn);
    ~Helpers() { join(); }
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;
    void join();

  private:
    std::vector<std::thread> threads_;
};

// 3, or 2 to write what replicas of before version 3 read (tests and the benchmark).
void set_batch_write_version(std::uint8_t v);
std::uint8_t batch_write_version();
// A batch is hashed in segments of 2^log changes (written in the batch; tests make them short).
void set_batch_segment_log(unsigned log);
unsigned batch_segment_log();

}  // namespace velm_crdt::detail
