// A lexer for completion: it does not parse SQL, it finds where words, quoted names, strings,
// comments and punctuation lie (byte offsets into the text), so the caret's surroundings can be
// read. Unclosed strings, quoted names and block comments run to the end of the text.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace db::completion {

enum class TokenKind { Word, QuotedName, String, Comment, Number, Punct };

// What differs between engines in where a literal ends. MySQL (by default) reads "..." as a
// string and lets a backslash escape the next character inside one.
struct LexRules {
    bool double_quote_strings = false;
    bool backslash_escapes = false;
};

struct Token {
    TokenKind kind = TokenKind::Punct;
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last byte
    // False for a string, quoted name or block comment that the text ends inside, and always
    // false for a line comment (a caret at its end is still inside it).
    bool closed = true;
};

std::vector<Token> tokenize(std::string_view sql, LexRules rules = {});

// A caret at `caret` is inside the token's text rather than before or after it.
bool caret_inside(const Token& token, std::size_t caret);

// ASCII letters folded to lower case; other bytes kept.
char fold(char c);
std::string fold_copy(std::string_view text);
bool equals_folded(std::string_view a, std::string_view b);

}  // namespace db::completion
