#include "engines/result_rest.h"

#include <algorithm>
#include <utility>

namespace db {

std::uint64_t row_bytes(const std::vector<Cell>& row) {
    std::uint64_t bytes = 0;
    for (const Cell& cell : row) {
        bytes += counted_bytes(cell);
    }
    return bytes;
}

ResultRest::ResultRest(KeptResult& kept, std::uint64_t run_serial, std::int64_t now_ns)
    : rest_(std::move(kept.rest)),
      columns_(kept.first.columns),
      refused_(std::move(kept.refused)),
      run_serial_(run_serial),
      held_rows_(kept.first.rows.size()),
      last_read_ns_(now_ns) {
    for (const std::vector<Cell>& row : kept.first.rows) {
        held_bytes_ += row_bytes(row);
    }
}

ResultRest::~ResultRest() {
    close();
}

void ResultRest::close() {
    if (rest_) {
        rest_->close();
        rest_.reset();
    }
}

MoreBatch ResultRest::fetch(std::int64_t now_ns) {
    if (!rest_) {
        return {ResultSet{}, RestState::Closed};
    }
    const std::int64_t start = monotonic_ns();
    last_read_ns_ = now_ns;
    ResultSet batch;
    batch.columns = columns_;
    batch.returns_rows = true;
    const RowLimits limits{std::min(k_max_rows, k_grid_max_rows - held_rows_), k_max_cells,
                           std::min(k_max_bytes, k_grid_max_bytes - held_bytes_)};
    RowBudget budget(batch, limits);
    bool more = true;
    if (refused_) {
        more = budget.push(std::move(*refused_));
        refused_.reset();
    }
    if (more) {
        Outcome<bool> read = rest_->read(budget);
        if (!read) {
            close();
            return {Error{read.error()}, RestState::Closed};
        }
        more = read.value();
    }
    refused_ = budget.take_refused();
    more = more || refused_.has_value();
    held_rows_ += batch.rows.size();
    held_bytes_ += budget.bytes();
    batch.truncated = more;
    batch.elapsed_ms = elapsed_ms_since(start);
    if (!more) {
        close();
        return {std::move(batch), RestState::Ended};
    }
    // A row that can never join the grid ends the loading as surely as the row limit does.
    const bool full = held_rows_ >= k_grid_max_rows || batch.rows.empty() ||
                      (refused_ && held_bytes_ + row_bytes(*refused_) > k_grid_max_bytes);
    if (full) {
        close();
        return {std::move(batch), RestState::Full};
    }
    return {std::move(batch), RestState::Open};
}

}  // namespace db
