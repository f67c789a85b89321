#include "engines/classify.h"

#include <array>
#include <vector>

namespace db {

namespace {

constexpr std::array<std::string_view, 11> k_destructive = {
    "ALTER",    "CREATE", "DELETE", "DROP",  "INSERT", "REPLACE",
    "TRUNCATE", "UPDATE", "MERGE",  "GRANT", "REVOKE"};

bool is_quote(char c) {
    return c == '\'' || c == '"' || c == '`';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Length of the Unicode white space sequence starting at `i` in UTF-8 text, or 0. Covers the
// characters editors commonly produce (no-break space, the typographic spaces, line separators).
std::size_t space_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    if (is_ascii_space(s[i])) {
        return 1;
    }
    if (b(i) == 0xC2 && i + 1 < s.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) {
        return 2;
    }
    if (i + 2 >= s.size()) {
        return 0;
    }
    const unsigned cp = ((b(i) & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
    if ((b(i) & 0xF0) != 0xE0 || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80) {
        return 0;
    }
    const bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                       cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    return space ? 3 : 0;
}

bool only_space(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t n = space_at(s, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::vector<std::string_view> statements_of(std::string_view cleaned) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= cleaned.size()) {
        std::size_t end = cleaned.find(';', start);
        if (end == std::string_view::npos) {
            end = cleaned.size();
        }
        const std::string_view piece = cleaned.substr(start, end - start);
        if (!only_space(piece)) {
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
        std::string word;
        while (i < text.size() && is_ascii_letter(text[i])) {
            const char ch = text[i];
            word.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch);
            ++i;
        }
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
