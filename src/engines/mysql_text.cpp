/*
 * Answers two questions about raw bytes: whether a statement opens like a data change or procedure
 * call, and whether a value is well-formed UTF-8. The first strips leading noise until a word
 * remains, then compares that word in upper case. The second walks the bytes once and stops at the
 * first bad sequence. They share no state.
 */
#include "engines/mysql_text.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace db {

namespace {

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// An absent end mark gives an empty view, so an unclosed comment swallows the rest and the
// caller's loop ends with false.
std::string_view after(std::string_view text, std::string_view end_mark) {
    std::size_t at = text.find(end_mark);
    return at == std::string_view::npos ? std::string_view() : text.substr(at + end_mark.size());
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool streams_from_a_change(std::string_view sql) {
    for (;;) {
        if (sql.empty()) {
            return false;
        }
        if (is_ascii_space(sql.front()) || sql.front() == '(') {
            sql.remove_prefix(1);
        } else if (sql.starts_with("/*!") || sql.starts_with("/*M!")) {
            return true;  // the server runs what is inside; do not guess what it does
        } else if (sql.starts_with("/*")) {
            sql = after(sql.substr(2), "*/");
        } else if (sql.starts_with("#") ||
                   (sql.starts_with("--") && (sql.size() == 2 || is_ascii_space(sql[2])))) {
            sql = after(sql, "\n");
        } else {
            break;
        }
    }
    std::size_t length = 0;
    while (length < sql.size() && is_ascii_letter(sql[length])) {
        ++length;
    }
    // The whole run of letters is compared, so "insert(" matches INSERT but "inserted" does not.
    std::string word(sql.substr(0, length));
    for (char& c : word) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    for (std::string_view changing : {"INSERT", "REPLACE", "UPDATE", "DELETE", "CALL", "EXECUTE"}) {
        if (word == changing) {
            return true;
        }
    }
    return false;
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        // Most values are ASCII: skip eight of those bytes at a time.
        if (end - p >= 8) {
            std::uint64_t word;
            // memcpy reads at any alignment, and the mask tests the top bit of all eight bytes, so
            // byte order does not matter.
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        // Default range of the second byte; the leads E0, ED, F0 and F4 narrow it below. E0 9F 80
        // fails because 9F is under A0.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) {
                low = 0xA0;  // overlong below U+0800
            } else if (lead == 0xED) {
                high = 0x9F;  // surrogates
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) {
                low = 0x90;  // overlong below U+10000
            } else if (lead == 0xF4) {
                high = 0x8F;  // above U+10FFFF
            }
        } else {
            // Reached by stray continuation bytes, by C0 and C1, which could only start overlong
            // forms, and by F5 and up.
            return false;
        }
        // The length test comes first, so p[1] is read only when it lies inside the value.
        if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) {
            return false;
        }
        for (std::size_t i = 2; i < length; ++i) {
            if (!is_continuation(p[i])) {
                return false;
            }
        }
        p += length;
    }
    return true;
}

}  // namespace db
