#include "completion/sql_keywords.h"

#include <algorithm>
#include <array>

#include "completion/sql_tokens.h"

namespace db::completion {

namespace {

constexpr std::string_view k_keywords[] = {
    "SELECT",   "FROM",       "WHERE",     "JOIN",      "INNER",     "LEFT",       "RIGHT",
    "FULL",     "OUTER",      "CROSS",     "NATURAL",   "ON",        "USING",      "GROUP",
    "BY",       "ORDER",      "HAVING",    "LIMIT",     "OFFSET",    "UNION",      "ALL",
    "DISTINCT", "AS",         "AND",       "OR",        "NOT",       "NULL",       "IS",
    "IN",       "EXISTS",     "BETWEEN",   "LIKE",      "ILIKE",     "CASE",       "WHEN",
    "THEN",     "ELSE",       "END",       "ASC",       "DESC",      "INSERT",     "INTO",
    "VALUES",   "UPDATE",     "SET",       "DELETE",    "CREATE",    "TABLE",      "VIEW",
    "INDEX",    "DROP",       "ALTER",     "ADD",       "COLUMN",    "PRIMARY",    "KEY",
    "FOREIGN",  "REFERENCES", "UNIQUE",    "DEFAULT",   "CHECK",     "CONSTRAINT", "BEGIN",
    "COMMIT",   "ROLLBACK",   "WITH",      "RECURSIVE", "RETURNING", "EXCEPT",     "INTERSECT",
    "COUNT",    "SUM",        "AVG",       "MIN",       "MAX",       "COALESCE",   "CAST",
    "TRUE",     "FALSE",      "EXPLAIN",   "ANALYZE",   "TRUNCATE",  "GRANT",      "REVOKE",
    "LATERAL",  "WINDOW",     "OVER",      "PARTITION", "FETCH",     "FIRST",      "NEXT",
    "ROWS",     "ONLY",       "TEMPORARY", "IF",        "REPLACE",
};

constexpr std::string_view k_after_relation[] = {
    "WHERE", "JOIN",   "INNER",  "LEFT",   "RIGHT",     "FULL",  "CROSS", "NATURAL",
    "OUTER", "ON",     "USING",  "AS",     "GROUP",     "ORDER", "LIMIT", "OFFSET",
    "UNION", "EXCEPT", "HAVING", "WINDOW", "INTERSECT", "SET",
};

constexpr std::string_view k_clause_words[] = {
    "SELECT", "FROM",   "WHERE",   "JOIN",   "INNER",  "LEFT",      "RIGHT", "FULL",
    "OUTER",  "CROSS",  "NATURAL", "ON",     "USING",  "GROUP",     "BY",    "ORDER",
    "HAVING", "LIMIT",  "OFFSET",  "UNION",  "EXCEPT", "INTERSECT", "SET",   "VALUES",
    "INTO",   "UPDATE", "DELETE",  "INSERT", "WINDOW", "RETURNING", "FETCH", "FOR",
    "AND",    "OR",     "NOT",     "WHEN",   "THEN",   "ELSE",      "END",   "AS",
};

constexpr std::string_view k_reserved[] = {
    "ALL",      "AND",     "ANY",        "AS",     "ASC",    "BETWEEN", "BY",     "CASE",
    "CHECK",    "COLUMN",  "CONSTRAINT", "CREATE", "CROSS",  "DEFAULT", "DELETE", "DESC",
    "DISTINCT", "DROP",    "ELSE",       "END",    "EXCEPT", "EXISTS",  "FALSE",  "FETCH",
    "FOR",      "FOREIGN", "FROM",       "FULL",   "GRANT",  "GROUP",   "HAVING", "IN",
    "INNER",    "INSERT",  "INTERSECT",  "INTO",   "IS",     "JOIN",    "LEFT",   "LIKE",
    "LIMIT",    "NATURAL", "NOT",        "NULL",   "OFFSET", "ON",      "OR",     "ORDER",
    "OUTER",    "PRIMARY", "REFERENCES", "RIGHT",  "SELECT", "SET",     "TABLE",  "THEN",
    "TO",       "TRUE",    "UNION",      "UNIQUE", "UPDATE", "USER",    "WHERE",
};

bool contains_folded(std::span<const std::string_view> words, std::string_view word) {
    return std::any_of(words.begin(), words.end(),
                       [word](std::string_view w) { return equals_folded(w, word); });
}

}  // namespace

std::span<const std::string_view> completion_keywords() {
    return k_keywords;
}

std::span<const std::string_view> after_relation_keywords() {
    return k_after_relation;
}

bool is_clause_word(std::string_view word) {
    return contains_folded(k_clause_words, word);
}

bool is_reserved_word(std::string_view word) {
    return contains_folded(k_reserved, word);
}

}  // namespace db::completion
