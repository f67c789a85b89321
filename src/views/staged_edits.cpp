#include "views/staged_edits.h"

#include <charconv>

#include "engines/bound_statement.h"

namespace db::views {

namespace {

bool same_value(const Cell& original, const StagedEdits::Value& value) {
    if (!value)
        return original.kind() == CellKind::Null;
    if (original.kind() == CellKind::Null || original.kind() == CellKind::Binary)
        return false;
    return bound_text(original) == *value;
}

Cell cell_of(const StagedEdits::Value& value) {
    return value ? Cell::text(*value) : Cell::null();
}

// A value typed over a number shows as a number when it reads as one, so it lines up.
Cell shown_cell(const Cell& original, const StagedEdits::Value& value) {
    const bool numeric = original.kind() == CellKind::Integer || original.kind() == CellKind::Float;
    if (!value || !numeric || value->empty())
        return cell_of(value);
    const char* first = value->data();
    const char* last = first + value->size();
    std::int64_t i = 0;
    if (auto [end, ec] = std::from_chars(first, last, i); ec == std::errc() && end == last)
        return Cell::integer(i);
    double d = 0;
    if (auto [end, ec] = std::from_chars(first, last, d); ec == std::errc() && end == last)
        return Cell::real(d);
    return cell_of(value);
}

}  // namespace

std::size_t StagedEdits::count() const {
    std::size_t n = state_.new_rows.size() + state_.deleted.size();
    for (const auto& [row, cells] : state_.cells)
        if (!state_.deleted.contains(row))
            n += cells.size();
    return n;
}

void StagedEdits::clear() {
    state_ = {};
    undo_.clear();
    clear_error();
}

bool StagedEdits::set_value(std::size_t row, std::size_t column, Value value,
                            const ResultSet& page) {
    if (column >= page.columns.size())
        return false;
    if (row < page.rows.size()) {
        if (state_.deleted.contains(row))
            return false;
        const auto& cells = page.rows[row];
        const bool unchanged = column < cells.size() && same_value(cells[column], value);
        auto found = state_.cells.find(row);
        const bool staged = found != state_.cells.end() && found->second.contains(column);
        if (unchanged && !staged)
            return false;
        push_undo();
        if (unchanged) {
            auto& row_cells = state_.cells[row];
            row_cells.erase(column);
            if (row_cells.empty())
                state_.cells.erase(row);
        } else {
            state_.cells[row][column] = std::move(value);
        }
        return true;
    }
    const std::size_t n = row - page.rows.size();
    if (n >= state_.new_rows.size())
        return false;
    push_undo();
    state_.new_rows[n][column] = std::move(value);
    return true;
}

std::size_t StagedEdits::add_row(const ResultSet& page) {
    push_undo();
    state_.new_rows.emplace_back();
    return page.rows.size() + state_.new_rows.size() - 1;
}

bool StagedEdits::delete_rows(const std::vector<std::size_t>& rows, const ResultSet& page) {
    State next = state_;
    std::set<std::size_t> dropped_new;
    for (std::size_t row : rows) {
        if (row < page.rows.size())
            next.deleted.insert(row);
        else if (row - page.rows.size() < next.new_rows.size())
            dropped_new.insert(row - page.rows.size());
    }
    // From the back, so the indices still to drop stay valid.
    for (auto it = dropped_new.rbegin(); it != dropped_new.rend(); ++it)
        next.new_rows.erase(next.new_rows.begin() + static_cast<std::ptrdiff_t>(*it));
    if (next.deleted == state_.deleted && next.new_rows.size() == state_.new_rows.size())
        return false;
    push_undo();
    state_ = std::move(next);
    return true;
}

bool StagedEdits::undo() {
    if (undo_.empty())
        return false;
    state_ = std::move(undo_.back());
    undo_.pop_back();
    return true;
}

StagedEdits::RowState StagedEdits::row_state(std::size_t row, const ResultSet& page) const {
    if (row >= page.rows.size())
        return row - page.rows.size() < state_.new_rows.size() ? RowState::New
                                                               : RowState::Unchanged;
    if (state_.deleted.contains(row))
        return RowState::Deleted;
    return state_.cells.contains(row) ? RowState::Changed : RowState::Unchanged;
}

bool StagedEdits::cell_changed(std::size_t row, std::size_t column, const ResultSet& page) const {
    if (row >= page.rows.size()) {
        const std::size_t n = row - page.rows.size();
        return n < state_.new_rows.size() && state_.new_rows[n].contains(column);
    }
    auto found = state_.cells.find(row);
    return found != state_.cells.end() && found->second.contains(column);
}

std::size_t StagedEdits::view_rows(const ResultSet& page) const {
    return page.rows.size() + state_.new_rows.size();
}

ResultSet StagedEdits::view(const ResultSet& page) const {
    ResultSet out = page;
    for (const auto& [row, cells] : state_.cells) {
        if (row >= out.rows.size())
            continue;
        auto& target = out.rows[row];
        for (const auto& [column, value] : cells)
            if (column < target.size())
                target[column] = shown_cell(target[column], value);
    }
    for (const auto& cells : state_.new_rows) {
        std::vector<Cell> row(page.columns.size(), Cell::text("DEFAULT"));
        for (const auto& [column, value] : cells)
            if (column < row.size())
                row[column] = cell_of(value);
        out.rows.push_back(std::move(row));
    }
    return out;
}

StagedEdits::Changes StagedEdits::changes(const ResultSet& page,
                                          const std::vector<std::size_t>& key_columns,
                                          const std::vector<std::vector<Cell>>* row_keys) const {
    Changes out;
    const auto key_of = [&](std::size_t row) {
        if (row_keys)
            return row < row_keys->size() ? (*row_keys)[row] : std::vector<Cell>{};
        std::vector<Cell> key;
        for (std::size_t k : key_columns)
            key.push_back(k < page.rows[row].size() ? page.rows[row][k] : Cell::null());
        return key;
    };
    for (std::size_t row = 0; row < page.rows.size(); ++row) {
        if (state_.deleted.contains(row)) {
            out.changes.push_back({RowChange::Kind::Delete, key_of(row), {}});
            out.rows.push_back(row);
            continue;
        }
        auto found = state_.cells.find(row);
        if (found == state_.cells.end())
            continue;
        RowChange change{RowChange::Kind::Update, key_of(row), {}};
        for (const auto& [column, value] : found->second)
            change.values.emplace_back(column, value);
        out.changes.push_back(std::move(change));
        out.rows.push_back(row);
    }
    for (std::size_t n = 0; n < state_.new_rows.size(); ++n) {
        RowChange change{RowChange::Kind::Insert, {}, {}};
        for (const auto& [column, value] : state_.new_rows[n])
            change.values.emplace_back(column, value);
        out.changes.push_back(std::move(change));
        out.rows.push_back(page.rows.size() + n);
    }
    return out;
}

}  // namespace db::views
