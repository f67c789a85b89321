// One binary column value of a PostgreSQL result as a cell, by the column's type.
#pragma once

#include <string_view>

#include "engines/outcome.h"
#include "engines/pg_types.h"
#include "engines/result_set.h"

namespace db {

// The cell of a non-null value; a malformed value is the decoder's message.
Outcome<Cell> pg_cell(const PgType& type, std::string_view raw);

}  // namespace db
