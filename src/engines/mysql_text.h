// Byte-level text checks the MySQL engine applies to what it sends and receives.
#pragma once

#include <string_view>

namespace db {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Whether the rows of this statement could come out of a data change or a procedure (its first
// word is INSERT, REPLACE, UPDATE, DELETE, CALL or EXECUTE, or it opens with an executable
// comment). Leading comments, white space and parentheses are skipped.
bool streams_from_a_change(std::string_view sql);

}  // namespace db
