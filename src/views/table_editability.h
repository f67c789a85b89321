// Whether the Data tab may edit the relation it shows, and why not: views, relations without a
// primary key (other than SQLite rowid tables, named by the rowid read beside each row), and
// keys the page does not hold whole stay read-only; binary columns are read-only in an editable
// table.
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
    // A key read beside the page's columns (a SQLite rowid): its names; key_columns is empty.
    std::vector<std::string> key_beside;
    std::vector<bool> read_only_columns;  // by page column
    bool column_editable(std::size_t column) const {
        return editable && column < read_only_columns.size() && !read_only_columns[column];
    }
};

// `relation` null: not in the catalogue (read-only). `row_key`: the names of the key the page was
// read with beside its columns, used when the relation declares no primary key.
Editability table_editability(const Relation* relation, const ResultSet& page,
                              const std::vector<std::string>& row_key = {});

}  // namespace db::views
