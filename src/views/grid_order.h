// The order a result grid shows its rows in: storage order, or stably sorted by one column.
// Missing cells (a row shorter than the column index) come before nulls, nulls before values;
// two numeric cells compare as numbers (NaN equals anything), everything else by the lower-cased
// cell text, byte by byte.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "engines/result_set.h"

namespace db::views {

// Three-way comparison of rows `a` and `b` at `column` in ascending order: negative when `a`
// goes first, zero when they are equal, positive otherwise.
int compare_rows(const std::vector<Cell>& a, const std::vector<Cell>& b, std::size_t column);

// Display position to row index. Descending order reverses the comparison, so equal rows keep
// storage order in both directions.
std::vector<std::size_t> row_order(const ResultSet& result, std::optional<std::size_t> column,
                                   bool ascending);

}  // namespace db::views
