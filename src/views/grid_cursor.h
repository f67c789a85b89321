// The cell cursor of a grid and the rectangular selection it spans with its anchor, in display
// positions (row position in the grid's row order, column index). Pure state: the window feeds it
// keys and clicks with the current shape of the result; drawing and copying read it.
#pragma once

#include <cstddef>
#include <optional>

#include "ui/event.h"

namespace db::views {

struct GridCell {
    std::size_t row = 0;
    std::size_t column = 0;
    bool operator==(const GridCell&) const = default;
};

// Inclusive bounds of a selection.
struct GridRange {
    std::size_t first_row = 0;
    std::size_t last_row = 0;
    std::size_t first_column = 0;
    std::size_t last_column = 0;
    bool operator==(const GridRange&) const = default;
    bool contains(GridCell c) const {
        return c.row >= first_row && c.row <= last_row && c.column >= first_column &&
               c.column <= last_column;
    }
    std::size_t rows() const { return last_row - first_row + 1; }
    std::size_t columns() const { return last_column - first_column + 1; }
};

// The shape a key is applied to: rows and columns held, rows in one page.
struct GridShape {
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::size_t page_rows = 1;
};

class GridCursor {
  public:
    // No cursor (a new result, or nothing clicked yet).
    void clear() { cursor_.reset(); }
    const std::optional<GridCell>& cursor() const { return cursor_; }
    // The selection; none without a cursor.
    std::optional<GridRange> selection() const;

    // Puts the cursor on `cell` (clamped to the shape); `extend` keeps the anchor.
    void place(GridCell cell, GridShape shape, bool extend);
    // Every held cell, the cursor on the first.
    void select_all(GridShape shape);
    // Whole rows from the anchor's row to `row`, cursor on `row` in the first column.
    void select_rows(std::size_t row, GridShape shape, bool extend);
    // Arrows, Page Up/Down, Home/End (row start and end), Control+Home/End (first and last cell),
    // Shift extends, Control+A selects all. False for any other key, with nothing changed. A key
    // without a cursor starts it on the first cell.
    bool handle_key(const velm_ui::event::KeyEvent& key, GridShape shape);
    // After the held rows or columns changed: the cursor and anchor stay inside.
    void clamp(GridShape shape);

  private:
    std::optional<GridCell> cursor_;
    GridCell anchor_;
};

}  // namespace db::views
