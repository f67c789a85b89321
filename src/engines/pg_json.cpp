/*
 * Compacts JSON in one pass of a small state machine that copies tokens and drops the white space
 * between them. compact_json keeps what may come next in `expect` and the open brackets on a
 * stack; the switch handles brackets and punctuation, while strings, numbers and words go through
 * scan_scalar, which only finds where a token ends. pg_json_text strips jsonb's version byte
 * before that pass and sends the compacted text through to_valid_utf8 after it.
 */
#include "engines/pg_json.h"

#include <vector>

#include "engines/result_set.h"

namespace db {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Scans one token starting at `pos`, returns its end or npos when it is malformed.
std::size_t scan_string(std::string_view s, std::size_t pos) {
    ++pos;  // opening quote
    while (pos < s.size()) {
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c == '"') {
            return pos + 1;
        }
        // JSON allows no raw control characters inside a string. The unsigned cast above matters
        // here: UTF-8 bytes from 0x80 up could otherwise be negative and be refused too.
        if (c < 0x20) {
            return std::string_view::npos;
        }
        if (c == '\\') {
            if (pos + 1 >= s.size()) {
                return std::string_view::npos;
            }
            const char e = s[pos + 1];
            if (e == 'u') {
                // The escape is six characters long, a backslash, the u and four hex digits, so
                // pos + 6 may equal the size but not pass it.
                if (pos + 6 > s.size()) {
                    return std::string_view::npos;
                }
                for (std::size_t i = pos + 2; i < pos + 6; ++i) {
                    if (!is_hex(s[i])) {
                        return std::string_view::npos;
                    }
                }
                pos += 6;
                continue;
            }
            if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
                e != 't') {
                return std::string_view::npos;
            }
            pos += 2;
            continue;
        }
        ++pos;
    }
    return std::string_view::npos;
}

std::size_t scan_digits(std::string_view s, std::size_t pos) {
    while (pos < s.size() && is_digit(s[pos])) {
        ++pos;
    }
    return pos;
}

std::size_t scan_number(std::string_view s, std::size_t pos) {
    if (pos < s.size() && s[pos] == '-') {
        ++pos;
    }
    if (pos >= s.size() || !is_digit(s[pos])) {
        return std::string_view::npos;
    }
    // A leading zero stands alone: in "012" the token ends after the 0, and compact_json then
    // refuses the 1.
    pos = s[pos] == '0' ? pos + 1 : scan_digits(s, pos);
    if (pos < s.size() && s[pos] == '.') {
        const std::size_t end = scan_digits(s, pos + 1);
        if (end == pos + 1) {
            return std::string_view::npos;
        }
        pos = end;
    }
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
            ++pos;
        }
        const std::size_t end = scan_digits(s, pos);
        if (end == pos) {
            return std::string_view::npos;
        }
        pos = end;
    }
    return pos;
}

// Needs pos < s.size(), which compact_json has checked. Words match by prefix, so "trueX" ends
// after "true" and the X fails in the next state.
std::size_t scan_scalar(std::string_view s, std::size_t pos) {
    const char c = s[pos];
    if (c == '"') {
        return scan_string(s, pos);
    }
    if (c == '-' || is_digit(c)) {
        return scan_number(s, pos);
    }
    for (std::string_view word : {"true", "false", "null"}) {
        if (s.substr(pos, word.size()) == word) {
            return pos + word.size();
        }
    }
    return std::string_view::npos;
}

// The two OrClose states hold only right after an opening bracket. That lets [] and {} through but
// not a trailing comma, which leads to plain Value or Key.
enum class Expect { Value, ValueOrClose, Key, KeyOrClose, Colon, AfterValue };

}  // namespace

// An explicit stack instead of recursion: nesting depth comes from the data.
Outcome<std::string> compact_json(std::string_view s) {
    const Error malformed{"invalid JSON value"};
    std::string out;
    out.reserve(s.size());
    std::vector<char> open;
    Expect expect = Expect::Value;
    std::size_t pos = 0;
    while (true) {
        while (pos < s.size() && is_space(s[pos])) {
            ++pos;
        }
        // Tested before the bounds check, because a complete outermost value may end exactly where
        // the input does.
        if (expect == Expect::AfterValue && open.empty()) {
            break;
        }
        if (pos >= s.size()) {
            return malformed;
        }
        const char c = s[pos];
        switch (expect) {
            case Expect::ValueOrClose:
            case Expect::KeyOrClose:
                if (c == (expect == Expect::ValueOrClose ? ']' : '}')) {
                    out.push_back(c);
                    open.pop_back();
                    ++pos;
                    expect = Expect::AfterValue;
                    continue;
                }
                // No close, so the same character is examined again as an ordinary value or key;
                // pos has not moved.
                expect = expect == Expect::ValueOrClose ? Expect::Value : Expect::Key;
                continue;
            case Expect::Value:
                if (c == '[' || c == '{') {
                    out.push_back(c);
                    open.push_back(c);
                    ++pos;
                    expect = c == '[' ? Expect::ValueOrClose : Expect::KeyOrClose;
                    continue;
                }
                break;
            case Expect::Key:
                if (c != '"') {
                    return malformed;
                }
                break;
            case Expect::Colon:
                if (c != ':') {
                    return malformed;
                }
                out.push_back(c);
                ++pos;
                expect = Expect::Value;
                continue;
            case Expect::AfterValue:
                if (c == ',') {
                    out.push_back(c);
                    ++pos;
                    // The stack cannot be empty here, since the test at the top of the loop leaves
                    // once the outermost value is complete.
                    expect = open.back() == '{' ? Expect::Key : Expect::Value;
                    continue;
                }
                if (c == (open.back() == '{' ? '}' : ']')) {
                    out.push_back(c);
                    open.pop_back();
                    ++pos;
                    continue;
                }
                return malformed;
        }
        const std::size_t end = scan_scalar(s, pos);
        if (end == std::string_view::npos) {
            return malformed;
        }
        out.append(s.substr(pos, end - pos));
        pos = end;
        // Keys and values share the scan above; `expect` still tells which one it was.
        expect = expect == Expect::Key ? Expect::Colon : Expect::AfterValue;
    }
    // Only white space may follow the outermost value, so "1 2" is refused here.
    if (pos != s.size()) {
        return malformed;
    }
    return out;
}

Outcome<std::string> pg_json_text(std::string_view raw, bool jsonb) {
    if (jsonb) {
        // An empty value has no version byte to read, so it takes the same error.
        if (raw.empty() || raw.front() != 1) {
            return Error{"unsupported jsonb version"};
        }
        raw.remove_prefix(1);
    }
    auto compact = compact_json(raw);
    if (!compact) {
        return compact;
    }
    return to_valid_utf8(compact.value());
}

}  // namespace db
