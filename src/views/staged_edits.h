// Table edits staged on the Data tab's page before they are applied: changed cells, new rows
// and deleted rows, with undo. Rows are view rows: the page's rows by storage index, then the new
// rows after them. Nothing here runs SQL; `changes` turns the staging into the row changes the
// engines apply.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engines/edit_statements.h"
#include "engines/result_set.h"

namespace db::views {

class StagedEdits {
  public:
    using Value = std::optional<std::string>;  // none for NULL

    enum class RowState { Unchanged, Changed, New, Deleted };

    bool empty() const {
        return state_.cells.empty() && state_.new_rows.empty() && state_.deleted.empty();
    }
    // Changed cells, new rows and deleted rows.
    std::size_t count() const;
    // Forgets everything, undo history included.
    void clear();

    // Stages a cell's new value; a value equal to the page's unstages it. False (nothing staged)
    // for a deleted row or a row or column out of range.
    bool set_value(std::size_t row, std::size_t column, Value value, const ResultSet& page);
    // A new row after the others; its view row.
    std::size_t add_row(const ResultSet& page);
    // Page rows are marked deleted, new rows dropped. False when nothing changed.
    bool delete_rows(const std::vector<std::size_t>& rows, const ResultSet& page);
    // Takes back the last staged edit; false when there is none.
    bool undo();

    RowState row_state(std::size_t row, const ResultSet& page) const;
    bool cell_changed(std::size_t row, std::size_t column, const ResultSet& page) const;
    std::size_t view_rows(const ResultSet& page) const;

    // The page as staged: changed values in place, new rows appended (columns not set show
    // "DEFAULT"), deleted rows still there.
    ResultSet view(const ResultSet& page) const;

    struct Changes {
        std::vector<RowChange> changes;
        std::vector<std::size_t> rows;  // the view row of each change
    };
    // Updates, deletes and inserts in view-row order; keys read from the page's original cells,
    // or from `row_keys` (one per page row) when the key is not among the page's columns.
    Changes changes(const ResultSet& page, const std::vector<std::size_t>& key_columns,
                    const std::vector<std::vector<Cell>>* row_keys = nullptr) const;

    // The failure of the last Apply, on the view row it belongs to (none for the whole Apply).
    void set_error(std::optional<std::size_t> row, std::string message) {
        error_row_ = row;
        error_ = std::move(message);
    }
    void clear_error() {
        error_row_.reset();
        error_.clear();
    }
    const std::optional<std::size_t>& error_row() const { return error_row_; }
    const std::string& error() const { return error_; }

  private:
    struct State {
        std::map<std::size_t, std::map<std::size_t, Value>> cells;  // page row -> column -> value
        std::vector<std::map<std::size_t, Value>> new_rows;
        std::set<std::size_t> deleted;
    };
    void push_undo() { undo_.push_back(state_); }

    State state_;
    std::vector<State> undo_;
    std::optional<std::size_t> error_row_;
    std::string error_;
};

}  // namespace db::views
