// Cells from PostgreSQL's text result format, used when a statement has a column whose type has
// no binary output (aclitem, gtsvector): the whole statement is then read as text. Every value of
// a type the binary path decodes is turned back into its binary form and decoded the same way, so
// a cell reads the same whichever format the statement was read in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engines/outcome.h"
#include "engines/pg_types.h"
#include "engines/result_set.h"

namespace db {

// The cell of a non-null text value: the server's own text for a type without binary output,
// otherwise what pg_cell gives for the same value in binary.
Outcome<Cell> pg_text_cell(const PgType& type, std::string_view text);

// The binary form of a text value of a scalar type the binary path decodes; nothing for other
// types or text that does not parse (the DateStyle is not ISO, for one).
std::optional<std::string> pg_binary_from_text(PgOid oid, std::string_view text);

}  // namespace db
