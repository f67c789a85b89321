// PostgreSQL's binary numeric (base-10000 digits, weight, sign, display scale) as the text
// PostgreSQL itself prints.
#pragma once

#include <string>
#include <string_view>

#include "engines/outcome.h"

namespace db {

struct PgNumeric {
    static Outcome<std::string> decode(std::string_view raw);
};

}  // namespace db
