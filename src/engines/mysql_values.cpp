/*
 * Turns the text of one MySQL value into a typed cell. The column's protocol type is first reduced
 * to a kind; each value is then tested for null, then for UTF-8, and only then parsed by that
 * kind. A number that does not parse keeps its text, so nothing the server sent is replaced by a
 * wrong value.
 */
#include "engines/mysql_values.h"

#include <charconv>
#include <string>
#include <system_error>

#include "engines/mysql_text.h"

namespace db {

namespace {

// Protocol type codes (enum_field_types); written out so this file needs no client header.
constexpr int k_tiny = 1;
constexpr int k_short = 2;
constexpr int k_long = 3;
constexpr int k_float = 4;
constexpr int k_double = 5;
constexpr int k_longlong = 8;
constexpr int k_int24 = 9;
constexpr int k_year = 13;

// The whole text has to be consumed: "1.5x" stops early and gives nothing, as does a number out of
// range for a double.
std::optional<double> parse_double(std::string_view text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

MysqlValueKind mysql_value_kind(int protocol_type) {
    switch (protocol_type) {
        case k_tiny:
        case k_short:
        case k_long:
        case k_longlong:
        case k_int24:
        case k_year:
            return MysqlValueKind::Integer;
        case k_float:
        case k_double:
            return MysqlValueKind::Float;
        default:
            return MysqlValueKind::Text;
    }
}

std::optional<std::int64_t> parse_mysql_integer(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Accumulate the magnitude unsigned, so that the most negative value fits too.
    const std::uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    std::uint64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. For a positive value at magnitude
        // 922337203685477580, digit 7 passes because (limit - 7) / 10 is that same number, while
        // digit 8 gives ...579 and is refused.
        if (magnitude > (limit - digit) / 10) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        // Negated while unsigned, since the magnitude 9223372036854775808 has no positive signed
        // counterpart.
        return static_cast<std::int64_t>(0 - magnitude);
    }
    return static_cast<std::int64_t>(magnitude);
}

Cell mysql_cell(MysqlValueKind kind, const char* data, std::size_t length) {
    // Only a null pointer means SQL NULL; an empty string has a pointer and becomes text, whatever
    // the kind.
    if (!data) {
        return Cell::null();
    }
    std::string_view bytes(data, length);
    if (!is_valid_utf8(bytes)) {
        return Cell::binary(length);
    }
    switch (kind) {
        case MysqlValueKind::Integer:
            if (auto value = parse_mysql_integer(bytes)) {
                return Cell::integer(*value);
            }
            // An unsigned BIGINT such as 18446744073709551615 does not fit signed 64 bits and
            // lands here with its digits intact.
            return Cell::text(std::string(bytes));
        case MysqlValueKind::Float:
            if (auto value = parse_double(bytes)) {
                return Cell::real(*value);
            }
            return Cell::text(std::string(bytes));
        case MysqlValueKind::Text:
            // One byte past the limit is enough for the cut to see that the text is too long.
            return Cell::text(limit_text(std::string(bytes.substr(0, k_max_text_bytes + 1))));
    }
    return Cell::text(std::string(bytes));
}

}  // namespace db
