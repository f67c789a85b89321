// The clipboard texts of a grid selection: tab-separated (with or without the header line), CSV
// by the export's field rules, JSON and INSERT statements. A cell gives its whole held value,
// never the grid's display cut; NULL is an empty field (null in JSON).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engines/connection_record.h"
#include "engines/result_set.h"
#include "views/grid_cursor.h"

namespace db::views {

enum class CopyFormat { Tsv, TsvWithHeaders, Csv, Json, Insert };

// The relation INSERT statements name, quoted for its engine.
struct InsertTarget {
    Engine engine = Engine::Sqlite;
    std::string schema;
    std::string relation;
};

// The rows of `range` are display positions mapped through `row_order` (positions past its end
// are skipped); its columns are result column indices. `target` is used by Insert only.
std::string copy_text(const ResultSet& result, const std::vector<std::size_t>& row_order,
                      GridRange range, CopyFormat format, const InsertTarget& target = {});

// A cell's whole value as text: NULL empty, floats in their shortest exact form.
std::string copy_cell_text(const Cell& cell);

// A SQL literal for `cell` in `engine`'s dialect: NULL, a bare number, or a quoted string.
std::string sql_literal(const Cell& cell, Engine engine);

}  // namespace db::views
