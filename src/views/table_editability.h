// Whether the Data tab may edit the relation it shows, and why not: views, relations without a
// primary key, and keys the page does not hold whole stay read-only; binary columns are
// read-only in an editable table.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engines/catalog.h"
#include "engines/result_set.h"

namespace db::views {

struct Editability {
    bool editable = false;
    std::string reason;                    // why not, as the table line shows it
    std::vector<std::size_t> key_columns;  // page column indices of the primary key
    std::vector<bool> read_only_columns;   // by page column
    bool column_editable(std::size_t column) const {
        return editable && column < read_only_columns.size() && !read_only_columns[column];
    }
};

// `relation` null: not in the catalogue (read-only).
Editability table_editability(const Relation* relation, const ResultSet& page);

}  // namespace db::views
