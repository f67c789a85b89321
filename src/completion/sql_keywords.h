// The SQL keywords completion offers, and the words that end a table reference or need quoting
// when they are used as names.
#pragma once

#include <span>
#include <string_view>

namespace db::completion {

// Upper case, in no particular order.
std::span<const std::string_view> completion_keywords();
// What may follow a table reference in FROM or JOIN (WHERE, JOIN, ON, AS, ...).
std::span<const std::string_view> after_relation_keywords();
// A word that starts or separates clauses, so it is never an alias (case-insensitive).
bool is_clause_word(std::string_view word);
// Reserved in at least one engine: a name spelled like one is quoted when inserted.
bool is_reserved_word(std::string_view word);

}  // namespace db::completion
