// JSON values written back in compact form: the white space between tokens goes, every token
// stays byte for byte as the server sent it (so no number is rounded and no string re-escaped).
#pragma once

#include <string>
#include <string_view>

#include "engines/outcome.h"

namespace db {

// The JSON text without white space between tokens; malformed JSON is an error.
Outcome<std::string> compact_json(std::string_view text);

// A binary json value (the text itself) or jsonb value (a version byte, then the text).
Outcome<std::string> pg_json_text(std::string_view raw, bool jsonb);

}  // namespace db
