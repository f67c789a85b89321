#include "app/grid_a11y.h"

#include <charconv>
#include <memory>
#include <utility>
#include <vector>

namespace db_client::app {

namespace a11y = velm_ui::a11y;
using a11y::AccessNode;
using a11y::Role;
using velm_ui::Rect;

namespace {

// Column edges in window pixels, under the grid's horizontal scroll.
std::vector<std::pair<double, double>> column_spans(const db::views::ResultGrid& grid) {
    std::vector<std::pair<double, double>> out;
    double left = grid.columns_left();
    for (double w : grid.column_widths()) {
        out.emplace_back(left, left + w);
        left += w;
    }
    return out;
}

std::optional<Rect> clipped(const Rect& r, const Rect& view) {
    const Rect c{std::max(r.x0, view.x0), std::max(r.y0, view.y0), std::min(r.x1, view.x1),
                 std::min(r.y1, view.y1)};
    if (c.x1 <= c.x0 || c.y1 <= c.y0)
        return std::nullopt;
    return c;
}

}  // namespace

std::string grid_column_id(std::string_view grid_id, std::size_t column) {
    return std::string(grid_id) + ".column:" + std::to_string(column);
}

std::optional<std::size_t> parse_grid_column(std::string_view grid_id, std::string_view id) {
    if (!id.starts_with(grid_id) || !id.substr(grid_id.size()).starts_with(".column:"))
        return std::nullopt;
    const std::string_view digits = id.substr(grid_id.size() + 8);
    std::size_t column = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), column);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return column;
}

AccessNode grid_table_node(const GridNodeInput& in) {
    const db::ResultSet& result = *in.result;
    const db::views::ResultGrid& grid = *in.grid;
    AccessNode table(Role::Table, in.label);
    table.id = in.id;
    if (in.on_screen && !grid.rect().is_empty())
        table.bounds = grid.rect();
    table.description = db::summary_line(result);

    // Rows are addressed in the order shown (under the current sort).
    const std::vector<std::size_t> order = grid.row_order().size() == result.rows.size()
                                               ? grid.row_order()
                                               : std::vector<std::size_t>{};
    auto shape = std::make_shared<a11y::TableShape>();
    shape->rows = result.rows.size();
    shape->columns = result.columns.size();
    shape->cell_text = [current = in.current, order](
                           std::size_t row, std::size_t column) -> std::optional<std::string> {
        const db::ResultSet* now = current ? current() : nullptr;
        if (now == nullptr || row >= now->rows.size())
            return std::nullopt;
        const std::size_t source = order.empty() ? row : order[row];
        if (source >= now->rows.size() || column >= now->rows[source].size())
            return std::nullopt;
        return db::cell_text(now->rows[source][column]);
    };
    table.table = std::move(shape);

    const auto spans = column_spans(grid);
    // Headers and cells are clipped where they pass under the row numbers.
    const Rect view{grid.cells_rect().x0, grid.rect().y0, grid.rect().x1, grid.rect().y1};
    for (std::size_t c = 0; c < result.columns.size(); ++c) {
        AccessNode header(Role::ColumnHeader, result.columns[c]);
        header.id = grid_column_id(in.id, c);
        header.cell = a11y::CellPlace{std::nullopt, c};
        if (grid.sort_column() == c)
            header.description = grid.sort_ascending() ? "Sorted ascending" : "Sorted descending";
        if (in.on_screen && c < spans.size()) {
            header.bounds = clipped(
                {spans[c].first, view.y0, spans[c].second, view.y0 + grid.header_height()}, view);
        }
        table.children.push_back(std::move(header));
    }
    const std::size_t first = grid.first_row();
    const std::size_t shown =
        std::min(grid.visible_rows(), result.rows.size() - std::min(first, result.rows.size()));
    for (std::size_t i = 0; i < shown; ++i) {
        const std::size_t row = first + i;
        const std::size_t source = order.empty() ? row : order[row];
        const auto& cells = result.rows[source];
        const double top =
            view.y0 + grid.header_height() + static_cast<double>(i) * grid.row_height();
        for (std::size_t c = 0; c < cells.size(); ++c) {
            AccessNode cell(Role::Cell, db::cell_text(cells[c]));
            cell.cell = a11y::CellPlace{row, c};
            if (in.on_screen && c < spans.size()) {
                cell.bounds =
                    clipped({spans[c].first, top, spans[c].second, top + grid.row_height()}, view);
            }
            table.children.push_back(std::move(cell));
        }
    }
    return table;
}

}  // namespace db_client::app
