// A table of text cells for one ResultSet: a header row with sorting, row hover, vertical
// scrolling by whole rows and horizontal scrolling by pixels. The grid keeps no copy of the
// result: it is handed the result at every call and keeps only what it derived from it (column
// widths and row order), rebuilt when the result's generation changes. Drawn by the window onto
// the vector scene. Its cell cursor and selection live beside it (grid_cursor.h). A narrow column
// at the left numbers the rows as shown (1-based); it stays put under horizontal scrolling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/result_set.h"
#include "ui/geometry.h"
#include "views/grid_cursor.h"

namespace velm_ui {
class Scene;
namespace text_render {
class TextRenderer;
}
namespace theme {
struct Theme;
}
namespace event {
struct WheelEvent;
}
}  // namespace velm_ui

namespace db::views {

using velm_ui::Point;
using velm_ui::Rect;

// The text a cell shows in a grid: its cell text on one line (line breaks as "⏎", tabs as "→"),
// cut to 57 characters and "…" when longer than 60 characters.
std::string grid_cell_text(const Cell& cell);

class ResultGrid {
  public:
    static constexpr double k_min_width = 70;
    static constexpr double k_max_cell_width = 360;
    static constexpr std::size_t k_measured_rows = 60;

    // Header and row heights from the text size; called at the start of every window draw.
    void update_metrics(velm_ui::text_render::TextRenderer& text);
    // Widths from the header and the first 60 rows, row order under the current sort, scrolling
    // back to the top left.
    void reset_for_result(const ResultSet& result, velm_ui::text_render::TextRenderer& text);
    // Resets for `result` when `generation` differs from the one last laid out (only when a
    // result is present); true when it reset.
    bool sync_generation(const std::optional<ResultSet>& result, std::uint64_t generation,
                         velm_ui::text_render::TextRenderer& text);

    // Rows appended to the result laid out: the row order grows (sorted again under a sort of
    // the held rows); widths and scrolling stay.
    void sync_rows(const ResultSet& result);

    void scroll_rows(std::int64_t delta, std::size_t row_count);
    void scroll_x(double dx);
    // Applies a wheel event at `pointer` (logical pixels) when it lies inside the grid: Shift
    // scrolls horizontally only. False, with nothing changed, outside the grid.
    bool scroll_by_wheel(const velm_ui::event::WheelEvent& wheel, Point pointer,
                         std::size_t row_count);

    std::optional<std::size_t> hover_at(Point p);
    std::optional<std::size_t> header_column_at(Point p) const;
    void toggle_sort(std::size_t column, const ResultSet& result);
    // The rows arrive sorted by the server: the header shows `column` and its direction, the
    // rows keep the order they came in.
    void show_server_sort(std::optional<std::size_t> column, bool ascending,
                          const ResultSet& result);

    // Cells (grid_cell_geometry.cpp) -----------------------------------------------------------
    // The cell under `p` (row position in the row order, column), none outside the rows.
    std::optional<GridCell> cell_at(Point p) const;
    // Where a cell is drawn in the last layout (it may lie outside the rectangle).
    Rect cell_rect(GridCell cell) const;
    // Scrolls the least that brings `cell` into view.
    void reveal(GridCell cell, std::size_t row_count);
    // Rows added after the last layout join the end of the row order, the rest keeps its place.
    void extend_order(std::size_t row_count);
    // The row position whose number is under `p`, none elsewhere.
    std::optional<std::size_t> row_number_at(Point p) const;

    void draw(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
              const velm_ui::theme::Theme& theme, const ResultSet& result);

    // Geometry -----------------------------------------------------------------------------
    void set_rect(const Rect& r) { rect_ = r; }
    const Rect& rect() const { return rect_; }
    double header_height() const { return header_height_; }
    double row_height() const { return row_height_; }
    std::size_t visible_rows() const;
    double total_width() const;
    double max_scroll_x() const;
    // The row-number column's width, wide enough for the last row's number.
    double row_number_width() const;
    // The number of the row before the first one held: a page of a table further down counts on
    // from where it starts.
    void set_row_number_base(std::uint64_t base) { row_number_base_ = base; }
    // Where the first column starts, under the horizontal scroll.
    double columns_left() const { return rect_.x0 + row_number_width() - scroll_x_; }
    // The rows' area right of the row numbers, below the header.
    Rect cells_rect() const;

    // State ----------------------------------------------------------------------------------
    std::optional<std::size_t> sort_column() const { return sort_column_; }
    bool sort_ascending() const { return sort_ascending_; }
    std::optional<std::size_t> hovered_row() const { return hovered_row_; }
    const std::vector<double>& column_widths() const { return column_widths_; }
    const std::vector<std::size_t>& row_order() const { return row_order_; }
    std::size_t first_row() const { return first_row_; }
    double scroll_x_offset() const { return scroll_x_; }
    std::optional<std::uint64_t> laid_out_generation() const { return laid_out_generation_; }

  private:
    void rebuild_order(const ResultSet& result);

    std::optional<std::size_t> sort_column_;
    std::optional<std::size_t> hovered_row_;
    std::vector<double> column_widths_;
    std::vector<std::size_t> row_order_;
    std::size_t first_row_ = 0;
    double scroll_x_ = 0;
    Rect rect_;
    double header_height_ = 0;
    double row_height_ = 0;
    double digit_width_ = 0;
    bool sort_ascending_ = true;
    bool server_sorted_ = false;
    std::optional<std::uint64_t> laid_out_generation_;
    std::uint64_t row_number_base_ = 0;
};

}  // namespace db::views
