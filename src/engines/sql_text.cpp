/*
 * Quotes identifiers and trims Unicode white space from both ends of a text. Trimming asks a
 * helper how many bytes of white space stand at one end, cuts that many and asks again until the
 * answer is 0, so a multi-byte space goes whole or not at all.
 */
#include "engines/sql_text.h"

#include <array>

namespace db {

namespace {

// The UTF-8 forms of the White_Space characters beyond ASCII.
constexpr std::array<std::string_view, 19> k_wide_spaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool is_ascii_space(char c) {
    // The range from '\t' to '\r' also takes in line feed, vertical tab and form feed.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::size_t leading_space(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    if (is_ascii_space(s.front())) {
        return 1;
    }
    // Every wide space starts with a byte above ASCII; statements mostly start with a letter.
    if (static_cast<unsigned char>(s.front()) < 0x80) {
        return 0;
    }
    for (std::string_view w : k_wide_spaces) {
        if (s.starts_with(w)) {
            return w.size();
        }
    }
    return 0;
}

std::size_t trailing_space(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    if (is_ascii_space(s.back())) {
        return 1;
    }
    // In UTF-8 the last byte of a multi-byte character is 0x80 or above, so an ASCII byte here
    // rules out every wide space.
    if (static_cast<unsigned char>(s.back()) < 0x80) {
        return 0;
    }
    for (std::string_view w : k_wide_spaces) {
        if (s.ends_with(w)) {
            return w.size();
        }
    }
    return 0;
}

}  // namespace

std::string quote_identifier(std::string_view name, char quote) {
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back(quote);
    for (char c : name) {
        out.push_back(c);
        // With '"' as the quote, a"b becomes "a""b"; an empty name gives just the two outer
        // quotes.
        if (c == quote) {
            out.push_back(quote);
        }
    }
    out.push_back(quote);
    return out;
}

std::string_view trim_unicode_space(std::string_view text) {
    // Text that is all white space ends as an empty view, for which the helper returns 0. The
    // result points into the caller's characters and must not outlive them.
    while (std::size_t n = leading_space(text)) {
        text.remove_prefix(n);
    }
    while (std::size_t n = trailing_space(text)) {
        text.remove_suffix(n);
    }
    return text;
}

}  // namespace db
