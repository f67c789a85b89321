// The result grid's cell geometry: hit tests, cell rectangles and scrolling to a cell, right of
// the row numbers.
#include <algorithm>
#include <cmath>

#include "views/result_grid.h"

namespace db::views {

namespace {

// The row position under `y` in a grid's rows, none above, below or past the last row.
std::optional<std::size_t> row_under(double y, const Rect& rows, double row_height,
                                     std::size_t first, std::size_t count) {
    if (!(row_height > 0) || !(y >= rows.y0) || !(y < rows.y1))
        return std::nullopt;
    const std::size_t position =
        first + static_cast<std::size_t>(std::floor((y - rows.y0) / row_height));
    if (position >= count)
        return std::nullopt;
    return position;
}

}  // namespace

double ResultGrid::row_number_width() const {
    std::size_t digits = 1;
    for (std::uint64_t n = row_number_base_ + row_order_.size(); n >= 10; n /= 10)
        ++digits;
    return std::max(static_cast<double>(digits) * digit_width_ + 16, 32.0);
}

Rect ResultGrid::cells_rect() const {
    return {std::min(rect_.x0 + row_number_width(), rect_.x1), rect_.y0 + header_height_, rect_.x1,
            rect_.y1};
}

std::optional<std::size_t> ResultGrid::row_number_at(Point p) const {
    const Rect cells = cells_rect();
    if (!(p.x >= rect_.x0) || !(p.x < cells.x0))
        return std::nullopt;
    return row_under(p.y, cells, row_height_, first_row_, row_order_.size());
}

std::optional<GridCell> ResultGrid::cell_at(Point p) const {
    const Rect cells = cells_rect();
    if (!(p.x >= cells.x0) || !(p.x < cells.x1))
        return std::nullopt;
    const std::optional<std::size_t> row =
        row_under(p.y, cells, row_height_, first_row_, row_order_.size());
    if (!row)
        return std::nullopt;
    const std::size_t position = *row;
    double left = columns_left();
    for (std::size_t c = 0; c < column_widths_.size(); ++c) {
        const double right = left + column_widths_[c];
        if (p.x >= left && p.x < right)
            return GridCell{position, c};
        left = right;
    }
    return std::nullopt;
}

Rect ResultGrid::cell_rect(GridCell cell) const {
    double left = columns_left();
    for (std::size_t c = 0; c < cell.column && c < column_widths_.size(); ++c)
        left += column_widths_[c];
    const double width = cell.column < column_widths_.size() ? column_widths_[cell.column] : 0;
    const double top =
        rect_.y0 + header_height_ +
        row_height_ * (static_cast<double>(cell.row) - static_cast<double>(first_row_));
    return {left, top, left + width, top + row_height_};
}

void ResultGrid::reveal(GridCell cell, std::size_t row_count) {
    const std::size_t visible = std::max<std::size_t>(visible_rows(), 1);
    if (cell.row < first_row_)
        scroll_rows(static_cast<std::int64_t>(cell.row) - static_cast<std::int64_t>(first_row_),
                    row_count);
    else if (cell.row >= first_row_ + visible)
        scroll_rows(static_cast<std::int64_t>(cell.row + 1 - visible - first_row_), row_count);
    const Rect r = cell_rect(cell);
    const double left = cells_rect().x0;
    if (r.x0 < left)
        scroll_x(r.x0 - left);
    else if (r.x1 > rect_.x1)
        scroll_x(std::min(r.x1 - rect_.x1, r.x0 - left));
}

void ResultGrid::extend_order(std::size_t row_count) {
    if (row_order_.size() > row_count) {
        // Rows went away: keep the survivors in their order.
        std::erase_if(row_order_, [row_count](std::size_t i) { return i >= row_count; });
        return;
    }
    for (std::size_t i = row_order_.size(); i < row_count; ++i)
        row_order_.push_back(i);
}

}  // namespace db::views
