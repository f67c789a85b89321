// A statement whose values travel apart from its text, so no value can change what the SQL does.
// The engine writes its own placeholder between the pieces of text: text[i] comes before
// values[i], and text has one piece more than values.
#pragma once

#include <string>
#include <vector>

#include "engines/result_set.h"

namespace db {

struct BoundStatement {
    std::vector<std::string> text{std::string()};
    std::vector<Cell> values;

    void append(std::string_view sql) { text.back() += sql; }
    void bind(Cell value) {
        values.push_back(std::move(value));
        text.emplace_back();
    }
};

}  // namespace db
