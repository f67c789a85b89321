#include "views/grid_cursor.h"

#include <algorithm>

namespace db::views {

namespace event = velm_ui::event;

namespace {

GridCell clamped(GridCell c, GridShape shape) {
    return {std::min(c.row, shape.rows - 1), std::min(c.column, shape.columns - 1)};
}

bool empty(GridShape shape) {
    return shape.rows == 0 || shape.columns == 0;
}

}  // namespace

std::optional<GridRange> GridCursor::selection() const {
    if (!cursor_)
        return std::nullopt;
    return GridRange{std::min(cursor_->row, anchor_.row), std::max(cursor_->row, anchor_.row),
                     std::min(cursor_->column, anchor_.column),
                     std::max(cursor_->column, anchor_.column)};
}

void GridCursor::place(GridCell cell, GridShape shape, bool extend) {
    if (empty(shape)) {
        cursor_.reset();
        return;
    }
    cell = clamped(cell, shape);
    if (!extend || !cursor_)
        anchor_ = cell;
    cursor_ = cell;
}

void GridCursor::select_all(GridShape shape) {
    if (empty(shape)) {
        cursor_.reset();
        return;
    }
    anchor_ = {shape.rows - 1, shape.columns - 1};
    cursor_ = GridCell{0, 0};
}

void GridCursor::select_rows(std::size_t row, GridShape shape, bool extend) {
    if (empty(shape)) {
        cursor_.reset();
        return;
    }
    row = std::min(row, shape.rows - 1);
    const std::size_t from = extend && cursor_ ? anchor_.row : row;
    anchor_ = {from, shape.columns - 1};
    cursor_ = GridCell{row, 0};
}

bool GridCursor::handle_key(const event::KeyEvent& key, GridShape shape) {
    const auto& mods = key.modifiers;
    if (mods.alt)
        return false;
    if (mods.command() && !mods.shift && (key.is_text("a") || key.is_text("A"))) {
        select_all(shape);
        return true;
    }
    if (!key.has_named)
        return false;
    if (empty(shape))
        return false;
    const GridCell at = cursor_.value_or(GridCell{});
    const std::size_t last_row = shape.rows - 1;
    const std::size_t last_column = shape.columns - 1;
    const std::size_t page = std::max<std::size_t>(shape.page_rows, 1);
    GridCell to = at;
    switch (key.named) {
        case event::NamedKey::Up:
            to.row = at.row > 0 ? at.row - 1 : 0;
            break;
        case event::NamedKey::Down:
            to.row = std::min(at.row + 1, last_row);
            break;
        case event::NamedKey::Left:
            to.column = at.column > 0 ? at.column - 1 : 0;
            break;
        case event::NamedKey::Right:
            to.column = std::min(at.column + 1, last_column);
            break;
        case event::NamedKey::PageUp:
            to.row = at.row > page ? at.row - page : 0;
            break;
        case event::NamedKey::PageDown:
            to.row = std::min(at.row + page, last_row);
            break;
        case event::NamedKey::Home:
            to = mods.command() ? GridCell{0, 0} : GridCell{at.row, 0};
            break;
        case event::NamedKey::End:
            to = mods.command() ? GridCell{last_row, last_column} : GridCell{at.row, last_column};
            break;
        default:
            return false;
    }
    // The first key without a cursor only shows where it starts.
    if (!cursor_) {
        place(GridCell{}, shape, false);
        return true;
    }
    place(to, shape, mods.shift);
    return true;
}

void GridCursor::clamp(GridShape shape) {
    if (!cursor_)
        return;
    if (empty(shape)) {
        cursor_.reset();
        return;
    }
    cursor_ = clamped(*cursor_, shape);
    anchor_ = clamped(anchor_, shape);
}

}  // namespace db::views
