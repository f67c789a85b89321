// The result grid's cell geometry: hit tests, cell rectangles and scrolling to a cell.
#include <algorithm>
#include <cmath>

#include "views/result_grid.h"

namespace db::views {

std::optional<GridCell> ResultGrid::cell_at(Point p) const {
    if (!(row_height_ > 0) || !(p.y >= rect_.y0 + header_height_) || !(p.y < rect_.y1) ||
        !(p.x >= rect_.x0) || !(p.x < rect_.x1)) {
        return std::nullopt;
    }
    const double offset = std::floor((p.y - rect_.y0 - header_height_) / row_height_);
    const std::size_t position = first_row_ + static_cast<std::size_t>(offset);
    if (position >= row_order_.size())
        return std::nullopt;
    double left = rect_.x0 - scroll_x_;
    for (std::size_t c = 0; c < column_widths_.size(); ++c) {
        const double right = left + column_widths_[c];
        if (p.x >= left && p.x < right)
            return GridCell{position, c};
        left = right;
    }
    return std::nullopt;
}

Rect ResultGrid::cell_rect(GridCell cell) const {
    double left = rect_.x0 - scroll_x_;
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
    if (r.x0 < rect_.x0)
        scroll_x(r.x0 - rect_.x0);
    else if (r.x1 > rect_.x1)
        scroll_x(std::min(r.x1 - rect_.x1, r.x0 - rect_.x0));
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
