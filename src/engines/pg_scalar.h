// Display texts of single binary values shared by cells and array elements: dates and times,
// uuids and floats. Malformed input is an error message, never a read past the value.
#pragma once

#include <string>
#include <string_view>

#include "engines/outcome.h"

namespace db {

// YYYY-MM-DD, or "infinity"/"-infinity".
Outcome<std::string> pg_date_text(std::string_view raw);
// HH:MM:SS with a 3, 6 or 9 digit fraction when the sub-second part is not zero.
Outcome<std::string> pg_time_text(std::string_view raw);
// YYYY-MM-DD HH:MM:SS[.fraction], or with `utc` YYYY-MM-DDTHH:MM:SS[.fraction]+00:00; the two
// infinities as words.
Outcome<std::string> pg_timestamp_text(std::string_view raw, bool utc);
// Lower-case 8-4-4-4-12.
Outcome<std::string> pg_uuid_text(std::string_view raw);
// The shortest fixed-notation text that reads back to the same value; NaN, inf, -inf.
std::string shortest_float_text(double value);
std::string shortest_float_text(float value);

}  // namespace db
