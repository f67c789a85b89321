// Text helpers every engine shares when it writes or reads SQL.
#pragma once

#include <string>
#include <string_view>

namespace db {

// `name` between two `quote` characters, every `quote` inside it doubled: a safe identifier for
// SQL text ('"' for SQLite and PostgreSQL, '`' for MySQL).
std::string quote_identifier(std::string_view name, char quote);

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace db
