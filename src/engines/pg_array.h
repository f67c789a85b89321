// PostgreSQL's binary array format as display text: one-dimensional arrays of the common scalar
// types as a JSON-like list, everything else as a short note. The output stops short of the cell
// text limit and says so.
#pragma once

#include <string>
#include <string_view>

#include "engines/outcome.h"
#include "engines/pg_types.h"

namespace db {

struct PgArray {
    // Arrays of more elements are shown as a note instead.
    static constexpr std::int64_t k_max_elements = 100'000;
    // The element text stops here, leaving room for "]… [truncated]" within the text limit.
    static constexpr std::size_t k_max_output = 16'368;

    // `column_type` is the declared type of the column the value came from.
    static Outcome<std::string> decode(std::string_view raw, const PgType& column_type);
};

}  // namespace db
