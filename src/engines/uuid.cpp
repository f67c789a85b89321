/*
 * Generates, parses and formats 128-bit identifiers. Parsing strips a prefix or braces, then lets
 * the remaining length decide whether hyphens are expected; the digit reader relies on that length
 * and checks no bounds itself.
 */
#include "engines/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace db {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Outside 0 to 15, so the caller can tell a bad character from a digit.
    return -1;
}

// Only the text is folded to lower case, so the prefix must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

// Reads 32 hex digits, skipping the four hyphens of the 8-4-4-4-12 form when `hyphens` is set.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphens) {
    Uuid uuid;
    std::size_t at = 0;
    // The text must hold exactly 36 characters with hyphens or 32 without. Hyphens are expected
    // before bytes 4, 6, 8 and 10, which are text positions 8, 13, 18 and 23.
    for (std::size_t i = 0; i < 16; ++i) {
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
            if (text[at] != '-') {
                return std::nullopt;
            }
            ++at;
        }
        const int hi = hex_value(text[at]);
        const int lo = hex_value(text[at + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        uuid.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
        at += 2;
    }
    return uuid;
}

}  // namespace

Uuid Uuid::random_v4() {
    Uuid uuid;
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what is already filled.
    while (filled < uuid.bytes.size()) {
        const ssize_t n = getrandom(uuid.bytes.data() + filled, uuid.bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Without a random source no identifier could be trusted to be unique.
            std::fputs("read the system random source\n", stderr);
            std::abort();
        }
        filled += static_cast<std::size_t>(n);
    }
    // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant,
    // binary 10: 0xAB turns into 0x4B, and 0xFF into 0xBF. The other 122 bits stay random.
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
    return uuid;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // Prefix and braces are alternatives: a braced form after the prefix still has 38 characters
    // and is refused below.
    if (starts_with_ignoring_case(text, "urn:uuid:")) {
        text.remove_prefix(9);
    } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() == 36) {
        return parse_digits(text, true);
    }
    if (text.size() == 32) {
        return parse_digits(text, false);
    }
    return std::nullopt;
}

std::string Uuid::to_string() const {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        // The high half comes first, as parse_digits reads it: 0x4B gives "4b".
        out.push_back(k_digits[bytes[i] >> 4]);
        out.push_back(k_digits[bytes[i] & 0x0F]);
    }
    return out;
}

}  // namespace db
