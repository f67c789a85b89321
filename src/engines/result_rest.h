// The worker's hold on the open rest of one query result (open_rest.h): the rows the grid holds
// so far, the row kept back from the last batch, when it was last read. It reads the next batch
// within what the grid may still hold and closes the rest once it ends, once the grid is full,
// on a failure, or when asked (before anything else runs, after five minutes without a read).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engines/open_rest.h"
#include "engines/outcome.h"
#include "engines/result_set.h"

namespace db {

// What the query grid holds at most; past it the rest is closed and export gets the whole.
inline constexpr std::size_t k_grid_max_rows = 100'000;
inline constexpr std::uint64_t k_grid_max_bytes = 64ull * 1024 * 1024;
// An open rest not read for this long is closed: it may hold a transaction and its snapshot.
inline constexpr std::int64_t k_rest_idle_ns = 5ll * 60 * 1'000'000'000;

// Monotonic nanoseconds; tests give their own so that nothing waits five minutes.
using MonotonicClock = std::function<std::int64_t()>;

enum class RestState {
    Open,    // more rows can be loaded
    Ended,   // every row has been read
    Full,    // the grid holds all it may; the rest was closed
    Closed,  // closed before its end (another request ran, five idle minutes, a failure)
};

struct MoreBatch {
    Outcome<ResultSet> rows;  // the batch's rows under the result's columns
    RestState state = RestState::Closed;
};

class ResultRest {
  public:
    // Takes the open rest and the kept row out of `kept`; `kept.first` is what the grid holds.
    ResultRest(KeptResult& kept, std::uint64_t run_serial, std::int64_t now_ns);
    ResultRest(ResultRest&&) noexcept = default;
    ResultRest& operator=(ResultRest&&) noexcept = default;
    ResultRest(const ResultRest&) = delete;
    ResultRest& operator=(const ResultRest&) = delete;
    ~ResultRest();

    std::uint64_t run_serial() const { return run_serial_; }
    bool open() const { return rest_ != nullptr; }
    // The monotonic time at which it has been idle too long.
    std::int64_t idle_deadline() const { return last_read_ns_ + k_rest_idle_ns; }
    // The next batch: up to 1,000 rows within what the grid may still hold.
    MoreBatch fetch(std::int64_t now_ns);
    void close();

  private:
    std::unique_ptr<OpenRest> rest_;
    std::vector<std::string> columns_;
    std::optional<std::vector<Cell>> refused_;
    std::uint64_t run_serial_ = 0;
    std::size_t held_rows_ = 0;
    std::uint64_t held_bytes_ = 0;
    std::int64_t last_read_ns_ = 0;
};

// Counted bytes of a row (result_set.h's budget).
std::uint64_t row_bytes(const std::vector<Cell>& row);

}  // namespace db
