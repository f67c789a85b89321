// A statement of ours whose values travel apart from its text, so no value can change what the
// SQL does: a page read by key, an export, one change of an Apply. The engine writes its own
// placeholder between the pieces of text: text[i] comes before values[i], and text has one piece
// more than values. LiveConnection::run_bound runs it: PostgreSQL receives every value as text
// and the server casts it to the type it meets; SQLite binds integers, floats and text as they
// are, so a key compares as stored; MySQL binds a statement that changes data on the server and
// writes the values of a read as literals that cannot leave their place.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/result_set.h"

namespace db {

struct BoundStatement {
    std::vector<std::string> text{std::string()};
    std::vector<Cell> values;  // Null, Integer, Float or Text
    // An UPDATE or DELETE by key must touch exactly one row, or the whole Apply is undone.
    bool exactly_one_row = false;
    std::size_t change = 0;  // the staged change it comes from, to name it in an error

    void append(std::string_view sql) { text.back() += sql; }
    void bind(Cell value) {
        values.push_back(std::move(value));
        text.emplace_back();
    }
    // The text with `placeholder(i)` (0-based) written for each value.
    template <class Placeholder>
    std::string joined(Placeholder placeholder) const {
        std::string sql = text.front();
        for (std::size_t i = 0; i < values.size(); ++i) {
            sql += placeholder(i);
            sql += text[i + 1];
        }
        return sql;
    }
};

// The text a server receives for a parameter; none for NULL.
std::optional<std::string> bound_text(const Cell& cell);

}  // namespace db
