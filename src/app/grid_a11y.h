// The accessible form of a result grid: a table whose children are the column headers (name and
// sort state) and the cells of the rows in view, with every other cell reachable by index, and
// the summary line as its description. The one place a grid's accessible nodes are built.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engines/result_set.h"
#include "ui/a11y.h"
#include "views/result_grid.h"

namespace db_client::app {

struct GridNodeInput {
    std::string label;
    std::string id;
    // Null when the grid's result has been replaced since (the node outlives the frame).
    std::function<const db::ResultSet*()> current;
    const db::ResultSet* result = nullptr;
    const db::views::ResultGrid* grid = nullptr;
    bool on_screen = false;  // the grid's tab is shown: cells get their rectangles
};

velm_ui::a11y::AccessNode grid_table_node(const GridNodeInput& in);

// A column header's identifier ("db.query-results.column:2"): pressing it sorts, as a click does.
std::string grid_column_id(std::string_view grid_id, std::size_t column);
std::optional<std::size_t> parse_grid_column(std::string_view grid_id, std::string_view id);

}  // namespace db_client::app
