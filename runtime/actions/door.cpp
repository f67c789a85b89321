/*
 * Writes a pair of identifiers as one line of text and reads it back. Encoding escapes each part
 * before joining them, so the only bare '#' is the separator; decoding must therefore split first
 * and unescape afterwards, or an escaped '#' would be taken for the separator.
 */
#include "actions/door.h"

namespace velm_actions::door {
namespace {

constexpr char k_hex[] = "0123456789ABCDEF";

void escape_into(std::string& out, std::string_view part) {
    for (char c : part) {
        // Unsigned, so that bytes of 0x80 and above don't compare as negative control characters;
        // UTF-8 text passes through unchanged. '#' becomes "%23" and a newline "%0A".
        auto b = static_cast<unsigned char>(c);
        if (c == '%' || c == '#' || b < 0x20 || b == 0x7f) {
            out.push_back('%');
            out.push_back(k_hex[b >> 4]);
            out.push_back(k_hex[b & 0x0f]);
        } else {
            out.push_back(c);
        }
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> unescape(std::string_view part) {
    std::string out;
    out.reserve(part.size());
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] != '%') {
            out.push_back(part[i]);
            continue;
        }
        // Both digits must lie inside the part: "%41" passes with 2 < 3, "%4" is refused.
        if (i + 2 >= part.size())
            return std::nullopt;
        int hi = hex_value(part[i + 1]);
        int lo = hex_value(part[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own step passes the '%'.
        i += 2;
    }
    return out;
}

}  // namespace

std::string ActionAddress::encode() const {
    std::string out;
    out.reserve(resource_id.size() + action_id.size() + 1);
    escape_into(out, resource_id);
    out.push_back('#');
    escape_into(out, action_id);
    return out;
}

std::optional<ActionAddress> ActionAddress::decode(std::string_view text) {
    // An unescaped '#' never occurs inside a part, so the first one is the separator.
    auto sep = text.find('#');
    if (sep == std::string_view::npos)
        return std::nullopt;
    // Either part may be empty, and a later bare '#' stays in the action: "a#b#c" gives "a" and
    // "b#c".
    auto resource = unescape(text.substr(0, sep));
    auto action = unescape(text.substr(sep + 1));
    if (!resource || !action)
        return std::nullopt;
    return ActionAddress{std::move(*resource), std::move(*action)};
}

}  // namespace velm_actions::door
