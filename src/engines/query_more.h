// The interface side of loading a query result's rows past its first batch: whether the rest is
// still open on the worker, the request for the next batch, what a reply does to the result
// shown, the five-minute idle close, and the summary line that says where the result stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engines/result_rest.h"
#include "engines/result_set.h"
#include "engines/uuid.h"
#include "engines/worker.h"

namespace db {

class QueryMore {
  public:
    enum class State { None, Open, Loading, Ended, Full, Closed };

    // A new result of the Run (connection_id, run_serial); `open` when its rest waits.
    void start(const Uuid& connection_id, std::uint64_t run_serial, bool open, std::int64_t now_ns);
    // Anything else sent to the worker closes an open rest there.
    void other_request();
    // The request for the next batch under `serial`; nothing unless the rest is open.
    std::optional<FetchMore> request(std::uint64_t serial, std::int64_t now_ns);
    // Applies a reply: appends its rows to `shown` (the result of the same run). False when the
    // reply is not for the rest this holds. `error` receives a failure's message.
    bool take(MoreRows reply, ResultSet& shown, std::string& error);
    // A cancelled or lost batch: the rest is gone.
    void lost();
    // Closes an open rest idle for five minutes, as the worker does; true when it did.
    bool expire(std::int64_t now_ns);

    State state() const { return state_; }
    bool can_load() const { return state_ == State::Open; }
    // The result's summary line with where its rest stands.
    std::string summary(const ResultSet& shown) const;

  private:
    State state_ = State::None;
    Uuid connection_id_;
    std::uint64_t run_serial_ = 0;
    std::int64_t last_read_ns_ = 0;
};

inline constexpr const char* k_load_more_label = "Load 1,000 more rows";

}  // namespace db
