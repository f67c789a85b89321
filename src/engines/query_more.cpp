#include "engines/query_more.h"

#include <utility>

namespace db {

namespace {

constexpr const char* k_dot = " \xC2\xB7 ";

std::string grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (std::size_t i = digits.size(); i > 3; i -= 3) {
        digits.insert(i - 3, ",");
    }
    return digits;
}

}  // namespace

void QueryMore::start(const Uuid& connection_id, std::uint64_t run_serial, bool open,
                      std::int64_t sent_ns) {
    connection_id_ = connection_id;
    run_serial_ = run_serial;
    last_read_ns_ = sent_ns;
    state_ = open ? State::Open : State::None;
}

void QueryMore::other_request() {
    if (state_ == State::Open) {
        state_ = State::Closed;
    }
}

std::optional<FetchMore> QueryMore::request(std::uint64_t serial, std::int64_t now_ns) {
    if (state_ != State::Open) {
        return std::nullopt;
    }
    state_ = State::Loading;
    last_read_ns_ = now_ns;
    return FetchMore{connection_id_, run_serial_, serial};
}

bool QueryMore::take(MoreRows reply, ResultSet& shown, std::string& error) {
    if (state_ != State::Loading || reply.connection_id != connection_id_ ||
        reply.run_serial != run_serial_) {
        return false;
    }
    if (!reply.batch.rows) {
        state_ = State::Closed;
        error = reply.batch.rows.error();
        return true;
    }
    ResultSet batch = std::move(reply.batch.rows).value();
    shown.rows.reserve(shown.rows.size() + batch.rows.size());
    for (std::vector<Cell>& row : batch.rows) {
        shown.rows.push_back(std::move(row));
    }
    switch (reply.batch.state) {
        case RestState::Open:
            state_ = State::Open;
            break;
        case RestState::Ended:
            state_ = State::Ended;
            break;
        case RestState::Full:
            state_ = State::Full;
            break;
        case RestState::Closed:
            state_ = State::Closed;
            break;
    }
    shown.truncated = state_ != State::Ended;
    return true;
}

void QueryMore::lost() {
    if (state_ == State::Loading || state_ == State::Open) {
        state_ = State::Closed;
    }
}

bool QueryMore::expire(std::int64_t now_ns) {
    if (state_ != State::Open || now_ns - last_read_ns_ < k_rest_idle_ns) {
        return false;
    }
    state_ = State::Closed;
    return true;
}

std::string QueryMore::summary(const ResultSet& shown) const {
    std::string line = summary_line(shown);
    switch (state_) {
        case State::Open:
        case State::Loading:
            return line + k_dot + "more";
        case State::Full:
            return line + k_dot + "showing the first " + grouped(shown.rows.size()) +
                   " rows; export to get them all";
        case State::Closed:
            return line + k_dot + "the rest of this result was closed; run it again to load more";
        case State::None:
        case State::Ended:
            break;
    }
    return line;
}

}  // namespace db
