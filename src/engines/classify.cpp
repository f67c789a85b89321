/*
 * Decides whether an SQL text has to be confirmed before it runs. cleaned_copy replaces quoted
 * parts and comments, statements_of cuts the rest at semicolons, and needs_confirmation looks
 * through the words of the one statement left. Cleaning must come first, or a semicolon or keyword
 * inside a string would count. Unclear input asks for confirmation: no statement, several
 * statements, or a statement without words.
 */
#include "engines/classify.h"

#include <array>
#include <vector>

#include "engines/sql_text.h"

namespace db {

namespace {

// Entries must be upper case, because words are upper-cased before they are compared.
constexpr std::array<std::string_view, 11> k_destructive = {
    "ALTER",    "CREATE", "DELETE", "DROP",  "INSERT", "REPLACE",
    "TRUNCATE", "UPDATE", "MERGE",  "GRANT", "REVOKE"};

bool is_quote(char c) {
    return c == '\'' || c == '"' || c == '`';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The pieces are views into `cleaned`, which must outlive them. "SELECT 1;" gives one piece: the
// empty rest after the semicolon, at start 9 of size 9, is blank and dropped.
std::vector<std::string_view> statements_of(std::string_view cleaned) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= cleaned.size()) {
        std::size_t end = cleaned.find(';', start);
        if (end == std::string_view::npos) {
            end = cleaned.size();
        }
        const std::string_view piece = cleaned.substr(start, end - start);
        if (!trim_unicode_space(piece).empty()) {
            out.push_back(piece);
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string cleaned_copy(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    std::size_t i = 0;
    const std::size_t n = sql.size();
    while (i < n) {
        const char c = sql[i];
        if (is_quote(c)) {
            // Inside a quoted part the quote written twice stands for itself.
            std::size_t j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out.push_back(' ');
            i = j < n ? j + 1 : n;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            const std::size_t nl = sql.find('\n', i + 2);
            if (nl == std::string_view::npos) {
                i = n;
            } else {
                out.push_back(' ');
                i = nl + 1;
            }
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const std::size_t close = sql.find("*/", i + 2);
            if (close == std::string_view::npos) {
                i = n;
            } else {
                out.push_back(' ');
                i = close + 2;
            }
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

bool needs_confirmation(std::string_view sql) {
    const std::string cleaned = cleaned_copy(sql);
    const std::vector<std::string_view> statements = statements_of(cleaned);
    if (statements.size() != 1) {
        return true;
    }
    const std::string_view text = statements.front();
    bool first = true;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_ascii_letter(text[i])) {
            ++i;
            continue;
        }
        // A word is a run of ASCII letters, so digits and underscores end it: delete_log yields
        // DELETE and asks, while deleted_at yields DELETED and AT and does not.
        std::string word;
        while (i < text.size() && is_ascii_letter(text[i])) {
            const char ch = text[i];
            word.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch);
            ++i;
        }
        // WITH counts only as the first word; later on, as in TIMESTAMP WITH TIME ZONE, it is
        // passed over.
        if (first && word == "WITH") {
            return true;
        }
        first = false;
        for (const std::string_view keyword : k_destructive) {
            if (word == keyword) {
                return true;
            }
        }
    }
    // No words at all (only digits or punctuation) is not a statement we can judge.
    return first;
}

}  // namespace db
