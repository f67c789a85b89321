#include "completion/sql_tokens.h"

#include <string>

namespace db::completion {

namespace {

bool word_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool word_part(unsigned char c) {
    return word_start(c) || (c >= '0' && c <= '9') || c == '$';
}

bool digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// The end of a quoted part opened at `open` with `quote`, a doubled quote standing for itself.
std::size_t quoted_end(std::string_view s, std::size_t open, char quote, bool& closed,
                       bool backslash_escapes = false) {
    std::size_t j = open + 1;
    while (j < s.size()) {
        if (backslash_escapes && s[j] == '\\') {
            j += 2;
            continue;
        }
        if (s[j] == quote) {
            if (j + 1 < s.size() && s[j + 1] == quote) {
                j += 2;
                continue;
            }
            closed = true;
            return j + 1;
        }
        ++j;
    }
    closed = false;
    return s.size();
}

// A dollar-quoted body ($$...$$ or $tag$...$tag$) opened at `open`; 0 when `open` starts none.
std::size_t dollar_end(std::string_view s, std::size_t open, bool& closed) {
    std::size_t j = open + 1;
    while (j < s.size() && word_start(static_cast<unsigned char>(s[j])) && s[j] != '$') {
        ++j;
    }
    if (j >= s.size() || s[j] != '$') {
        return 0;
    }
    const std::string_view tag = s.substr(open, j - open + 1);
    const std::size_t close = s.find(tag, j + 1);
    if (close == std::string_view::npos) {
        closed = false;
        return s.size();
    }
    closed = true;
    return close + tag.size();
}

}  // namespace

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string fold_copy(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = fold(c);
    }
    return out;
}

bool equals_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

bool caret_inside(const Token& token, std::size_t caret) {
    return token.begin < caret && (caret < token.end || (caret == token.end && !token.closed));
}

std::vector<Token> tokenize(std::string_view s, LexRules rules) {
    std::vector<Token> out;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        Token t;
        t.begin = i;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            const std::size_t nl = s.find('\n', i + 2);
            t.kind = TokenKind::Comment;
            t.end = nl == std::string_view::npos ? n : nl;
            t.closed = false;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const std::size_t close = s.find("*/", i + 2);
            t.kind = TokenKind::Comment;
            t.closed = close != std::string_view::npos;
            t.end = t.closed ? close + 2 : n;
        } else if (c == '\'' || (c == '"' && rules.double_quote_strings)) {
            t.kind = TokenKind::String;
            t.end = quoted_end(s, i, static_cast<char>(c), t.closed, rules.backslash_escapes);
        } else if (c == '"' || c == '`') {
            t.kind = TokenKind::QuotedName;
            t.end = quoted_end(s, i, static_cast<char>(c), t.closed);
        } else if (c == '$' && (t.end = dollar_end(s, i, t.closed)) != 0) {
            t.kind = TokenKind::String;
        } else if (word_start(c)) {
            std::size_t j = i + 1;
            while (j < n && word_part(static_cast<unsigned char>(s[j]))) {
                ++j;
            }
            t.kind = TokenKind::Word;
            t.end = j;
        } else if (digit(c)) {
            std::size_t j = i + 1;
            while (j < n && (word_part(static_cast<unsigned char>(s[j])) || s[j] == '.')) {
                ++j;
            }
            t.kind = TokenKind::Number;
            t.end = j;
        } else {
            t.kind = TokenKind::Punct;
            t.end = i + 1;
            t.closed = true;
        }
        i = t.end;
        out.push_back(t);
    }
    return out;
}

}  // namespace db::completion
