/*
 * Shows a value that arrived as text by rebuilding its binary form and giving that to pg_cell, so
 * the formatting rules stay in one decoder. pg_text_cell chooses the route, pg_binary_from_text
 * picks the encoder for a type, and array_binary calls it again for each element. The small take
 * functions cut what they have read off the front of the view, so they must be chained in the
 * order of the text. A scalar of a decoded type, or an array, that does not parse is shown as the
 * server wrote it.
 */
#include "engines/pg_text.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "engines/pg_values.h"
#include "engines/uuid.h"

namespace db {
namespace {

constexpr std::int64_t k_micros_per_day = 86'400'000'000;
constexpr std::int64_t k_micros_per_second = 1'000'000;

// Writes the low `bytes` bytes, most significant first, which is PostgreSQL's byte order on the
// wire; higher bits are dropped. The value 258 in two bytes gives 01 02.
void put_be(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

std::string be(std::uint64_t value, int bytes) {
    std::string out;
    put_be(out, value, bytes);
    return out;
}

// The whole text must be the number: "12a" stops short of `end`, and a value that does not fit T
// sets the error code.
template <class T>
bool parse_integer(std::string_view text, T& out) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// Reads a run of digits at the front of `text` (at least `min_digits`).
bool take_number(std::string_view& text, std::int64_t& out, std::size_t min_digits = 1,
                 std::size_t max_digits = 18) {
    // The limit of 18 digits keeps the sum below within 64 bits. Digits past the limit stay in
    // `text` for the next step to accept or refuse.
    std::size_t n = 0;
    while (n < text.size() && n < max_digits && text[n] >= '0' && text[n] <= '9') {
        ++n;
    }
    // On failure neither `text` nor `out` has changed.
    if (n < min_digits) {
        return false;
    }
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        out = out * 10 + (text[i] - '0');
    }
    text.remove_prefix(n);
    return true;
}

// Leaves `text` alone when c is not next, so it serves for required separators and for optional
// parts alike.
bool take(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // January and February count as part of the year before, which puts the leap day at the end of
    // the year.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // March is month 0 here. 2000-01-01 becomes year 1999, month 10 and doy 306, and the result is
    // 10957, the inverse of civil_from_days in the scalar formatter.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

constexpr std::int64_t k_days_1970_to_2000 = 10957;

// "YYYY-MM-DD": days since 2000-01-01, the year before a trailing " BC" applied later.
bool take_date(std::string_view& text, std::int64_t& year, std::int64_t& month, std::int64_t& day) {
    // The year takes four digits or more, month and day exactly two. Another DateStyle such as
    // 01/02/2024 fails at the year, and the value then falls back to the server's text.
    return take_number(text, year, 4) && take(text, '-') && take_number(text, month, 2, 2) &&
           take(text, '-') && take_number(text, day, 2, 2) && month >= 1 && month <= 12 &&
           day >= 1 && day <= 31;
}

// "HH:MM:SS[.ffffff]" as microseconds.
bool take_time(std::string_view& text, std::int64_t& micros) {
    std::int64_t h = 0;
    std::int64_t m = 0;
    std::int64_t s = 0;
    // The fields are exactly two digits wide but are not checked for range, so PostgreSQL's
    // 24:00:00 passes.
    if (!take_number(text, h, 2, 2) || !take(text, ':') || !take_number(text, m, 2, 2) ||
        !take(text, ':') || !take_number(text, s, 2, 2)) {
        return false;
    }
    std::int64_t fraction = 0;
    if (take(text, '.')) {
        std::size_t n = 0;
        while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
            ++n;
        }
        // Microseconds are the finest unit the binary form holds, so a longer fraction is refused,
        // not rounded.
        if (n == 0 || n > 6) {
            return false;
        }
        std::int64_t digits = 0;
        take_number(text, digits, n, n);
        // Scales the fraction to six places: ".5" reads as 5 and becomes 500000, ".000001" stays
        // 1.
        for (std::size_t i = n; i < 6; ++i) {
            digits *= 10;
        }
        fraction = digits;
    }
    micros = ((h * 60 + m) * 60 + s) * k_micros_per_second + fraction;
    return true;
}

// A trailing " BC" turns year y into the astronomical year 1 - y.
bool take_era(std::string_view& text, std::int64_t& year) {
    // Compares the entire rest of the text, so this has to be the last step of a parse; it also
    // fails when anything else is left over. "0044-03-15 BC" gives year -43.
    if (text == " BC") {
        year = 1 - year;
        text = {};
    }
    return text.empty();
}

std::optional<std::string> date_binary(std::string_view text) {
    if (text == "infinity") {
        // The ends of the int32 range are the markers that pg_date_text reads back as the
        // infinities.
        return be(static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()), 4);
    }
    if (text == "-infinity") {
        return be(static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::min()), 4);
    }
    std::int64_t y = 0;
    std::int64_t m = 0;
    std::int64_t d = 0;
    if (!take_date(text, y, m, d) || !take_era(text, y)) {
        return std::nullopt;
    }
    // Days before 2000 are negative and go out in two's complement: 1999-12-31 is -1, four bytes
    // of FF.
    const std::int64_t days = days_from_civil(y, m, d) - k_days_1970_to_2000;
    return be(static_cast<std::uint32_t>(static_cast<std::int32_t>(days)), 4);
}

std::optional<std::string> time_binary(std::string_view text) {
    std::int64_t micros = 0;
    // Text left after the time, such as a zone offset, makes the parse fail.
    if (!take_time(text, micros) || !text.empty()) {
        return std::nullopt;
    }
    return be(static_cast<std::uint64_t>(micros), 8);
}

std::optional<std::string> timestamp_binary(std::string_view text, bool with_zone) {
    if (text == "infinity") {
        return be(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), 8);
    }
    if (text == "-infinity") {
        return be(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min()), 8);
    }
    std::int64_t y = 0;
    std::int64_t m = 0;
    std::int64_t d = 0;
    std::int64_t of_day = 0;
    // ISO style has a single space between date and time; the take functions skip no white space
    // themselves.
    if (!take_date(text, y, m, d) || !take(text, ' ') || !take_time(text, of_day)) {
        return std::nullopt;
    }
    std::int64_t offset_seconds = 0;
    if (with_zone) {
        if (text.empty() || (text.front() != '+' && text.front() != '-')) {
            return std::nullopt;
        }
        const bool negative = text.front() == '-';
        text.remove_prefix(1);
        std::int64_t hours = 0;
        std::int64_t minutes = 0;
        std::int64_t seconds = 0;
        // The offset has two-digit hours, then optional minutes and seconds; a part that is absent
        // stays 0, so "+02" is enough.
        if (!take_number(text, hours, 2, 2)) {
            return std::nullopt;
        }
        if (take(text, ':') && !take_number(text, minutes, 2, 2)) {
            return std::nullopt;
        }
        if (take(text, ':') && !take_number(text, seconds, 2, 2)) {
            return std::nullopt;
        }
        // The sign applies to the whole offset, so it is put on after the parts are summed:
        // "-03:30" is -12600 seconds.
        offset_seconds = (hours * 60 + minutes) * 60 + seconds;
        if (negative) {
            offset_seconds = -offset_seconds;
        }
    }
    // In the server's text the era follows the zone, so it can be read only now, and the year must
    // be final before the day count.
    if (!take_era(text, y)) {
        return std::nullopt;
    }
    const std::int64_t days = days_from_civil(y, m, d) - k_days_1970_to_2000;
    // Taking the offset away turns local time into UTC: 2000-01-01 02:00:00+02 gives 0, the start
    // of PostgreSQL's count.
    const std::int64_t micros =
        days * k_micros_per_day + of_day - offset_seconds * k_micros_per_second;
    return be(static_cast<std::uint64_t>(micros), 8);
}

// numeric_out's text: "NaN", "Infinity", "-Infinity" or an optional "-", digits, an optional
// fraction; the fraction's length is the display scale.
std::optional<std::string> numeric_binary(std::string_view text) {
    // These values are a bare header: no digits, weight 0, the sign word that names the value, and
    // scale 0. PgNumeric::decode matches the same sign words.
    const auto special = [](std::uint16_t sign) {
        return be(0, 2) + be(0, 2) + be(sign, 2) + be(0, 2);
    };
    if (text == "NaN") {
        return special(0xC000);
    }
    if (text == "Infinity") {
        return special(0xD000);
    }
    if (text == "-Infinity") {
        return special(0xF000);
    }
    const bool negative = take(text, '-');
    const std::size_t point = text.find('.');
    // Without a point the position is npos, and substr then takes the whole text.
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto all_digits = [](std::string_view s) {
        for (const char c : s) {
            if (c < '0' || c > '9') {
                return false;
            }
        }
        return true;
    };
    // A point needs digits on both sides, so ".5" and "5." are refused, as is a lone minus sign.
    if (whole.empty() || !all_digits(whole) || !all_digits(fraction) ||
        (point != std::string_view::npos && fraction.empty()) || fraction.size() > 0x3FFF) {
        return std::nullopt;
    }
    // Base-10000 digits: the whole part padded on the left, the fraction on the right.
    std::string padded_whole(static_cast<std::size_t>((4 - whole.size() % 4) % 4), '0');
    padded_whole += whole;
    std::string padded_fraction(fraction);
    padded_fraction.append((4 - fraction.size() % 4) % 4, '0');
    std::vector<std::uint16_t> digits;
    // Reads four characters from `at`; the padding to multiples of four keeps that within the
    // string.
    const auto group = [](std::string_view s, std::size_t at) {
        return static_cast<std::uint16_t>((s[at] - '0') * 1000 + (s[at + 1] - '0') * 100 +
                                          (s[at + 2] - '0') * 10 + (s[at + 3] - '0'));
    };
    // 12345.678 is padded to 00012345 and 6780, which gives the digits 1, 2345 and 6780.
    for (std::size_t i = 0; i < padded_whole.size(); i += 4) {
        digits.push_back(group(padded_whole, i));
    }
    for (std::size_t i = 0; i < padded_fraction.size(); i += 4) {
        digits.push_back(group(padded_fraction, i));
    }
    // The weight is the power of 10000 of the first digit, so each leading zero group that is
    // dropped lowers it by one. 0.00005 has the groups 0, 0 and 5000 and ends with weight -2.
    std::int64_t weight = static_cast<std::int64_t>(padded_whole.size() / 4) - 1;
    std::size_t first = 0;
    while (first < digits.size() && digits[first] == 0) {
        ++first;
        --weight;
    }
    std::size_t last = digits.size();
    // Trailing zero groups add nothing to the value, and the scale in the header still says how
    // many decimals to show: 100.00 is stored as the single digit 100 with scale 2.
    while (last > first && digits[last - 1] == 0) {
        --last;
    }
    // For zero all the groups are gone and the loop above has driven the weight down, so it is set
    // back. The sign below is left positive too, even for "-0.00".
    if (first == last) {
        weight = 0;
    }
    std::string out = be(last - first, 2) + be(static_cast<std::uint16_t>(weight), 2) +
                      be(negative && first != last ? 0x4000 : 0, 2) + be(fraction.size(), 2);
    for (std::size_t i = first; i < last; ++i) {
        put_be(out, digits[i], 2);
    }
    return out;
}

// The server writes a uuid in the standard hyphenated form, which the one UUID reader takes.
std::optional<std::string> uuid_binary(std::string_view text) {
    const std::optional<Uuid> uuid = Uuid::parse(text);
    if (!uuid) {
        return std::nullopt;
    }
    return std::string(uuid->bytes.begin(), uuid->bytes.end());
}

// Only the length of a bytea value is shown, so only that is rebuilt: from the hex form, or
// from the escape form where "\\\\" and "\\ooo" each stand for one byte.
std::optional<std::string> bytea_binary(std::string_view text) {
    if (text.starts_with("\\x")) {
        // Two hex digits stand for one byte, so eight of them give length 4; the zero bytes are
        // only filler.
        return std::string((text.size() - 2) / 2, '\0');
    }
    std::size_t length = 0;
    // `length` grows once per round, and a round passes one byte's worth of text. A letter, an
    // octal escape and a letter advance by 1, 4 and 1 and give 3. An escape cut off at the end
    // just ends the loop.
    for (std::size_t i = 0; i < text.size(); ++length) {
        i += text[i] == '\\' ? (i + 1 < text.size() && text[i + 1] == '\\' ? 2 : 4) : 1;
    }
    return std::string(length, '\0');
}

// Bits must be an unsigned integer of the same size as F, since the value's bytes are copied
// straight into it.
template <class F, class Bits>
std::optional<std::string> float_binary(std::string_view text) {
    // strtof and strtod read up to a terminating null, which a string_view need not have.
    const std::string copy(text);
    char* end = nullptr;
    F value;
    // A float is parsed directly at its own precision; going through double would round twice and
    // could change the last bit.
    if constexpr (sizeof(F) == 4) {
        value = std::strtof(copy.c_str(), &end);
    } else {
        value = std::strtod(copy.c_str(), &end);
    }
    // For empty text `end` equals the start and the first test would pass, hence the second.
    if (end != copy.c_str() + copy.size() || copy.empty()) {
        return std::nullopt;
    }
    Bits bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return be(bits, sizeof bits);
}

// The cast to the unsigned type of the same width keeps the bit pattern of negative values: -2 as
// int2 is 0xFFFE and goes out as FF FE.
template <class T>
std::optional<std::string> integer_binary(std::string_view text) {
    T value = 0;
    if (!parse_integer(text, value)) {
        return std::nullopt;
    }
    using U = std::make_unsigned_t<T>;
    return be(static_cast<U>(value), sizeof(T));
}

// Elements of a one-level array literal; a nested level is kept whole for the caller to read.
struct ArrayText {
    // Elements of all levels in one flat list, in reading order, which is also the order of a
    // binary array. {{1,2},{3,4}} gives 1, 2, 3, 4 with lengths 2 and 2.
    std::vector<std::optional<std::string>> elements;  // nothing for NULL
    std::vector<std::int32_t> lengths;                 // per dimension
    std::vector<std::int32_t> lower_bounds;
};

// PostgreSQL ignores these six characters around array elements; the vertical tab and form feed
// are not white space in JSON.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Parses "{...}" (nested for more dimensions), with an optional "[a:b][c:d]=" in front.
std::optional<ArrayText> parse_array(std::string_view text) {
    ArrayText out;
    if (!text.empty() && text.front() == '[') {
        while (!text.empty() && text.front() == '[') {
            text.remove_prefix(1);
            const std::size_t close = text.find(']');
            const std::size_t colon = text.find(':');
            if (close == std::string_view::npos || colon == std::string_view::npos ||
                colon > close) {
                return std::nullopt;
            }
            std::int32_t lower = 0;
            std::int32_t upper = 0;
            // The upper bound is parsed only to check the form, as the lengths come from counting
            // elements. "[0:2]={1,2,3}" yields lower bound 0 and length 3.
            if (!parse_integer(text.substr(0, colon), lower) ||
                !parse_integer(text.substr(colon + 1, close - colon - 1), upper)) {
                return std::nullopt;
            }
            out.lower_bounds.push_back(lower);
            text.remove_prefix(close + 1);
        }
        if (!take(text, '=')) {
            return std::nullopt;
        }
    }
    std::vector<std::int32_t> counts;  // elements seen per open level
    std::size_t depth = 0;
    std::size_t i = 0;
    // True at the start and after '{' or ',', false after an element or '}', so two values in a
    // row without a comma are refused.
    bool expect_value = true;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '{') {
            ++depth;
            if (counts.size() < depth) {
                counts.push_back(0);
            }
            // Each sub-array counts its own elements, so the level starts again at every opening
            // brace.
            counts[depth - 1] = 0;
            ++i;
            expect_value = true;
            continue;
        }
        if (c == '}') {
            if (depth == 0) {
                return std::nullopt;
            }
            // Inner levels close before outer ones, so the list may have to grow by several levels
            // at once. Sub-arrays on the same level write the same entry, and PostgreSQL's arrays
            // are rectangular, so they agree.
            if (out.lengths.size() < depth) {
                out.lengths.resize(depth, 0);
            }
            out.lengths[depth - 1] = counts[depth - 1];
            --depth;
            // A closed sub-array counts as one element of the level around it.
            if (depth > 0) {
                ++counts[depth - 1];
            }
            ++i;
            expect_value = false;
            continue;
        }
        if (c == ',' || is_space(c)) {
            // White space leaves the state as it was; only a comma asks for another value.
            expect_value = expect_value || c == ',';
            ++i;
            continue;
        }
        if (depth == 0 || !expect_value) {
            return std::nullopt;
        }
        std::string element;
        bool quoted = false;
        if (c == '"') {
            quoted = true;
            ++i;
            // A backslash makes the next character literal, so an escaped quote does not end the
            // element. Reaching the end of the text without a closing quote is an error.
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    ++i;
                }
                element.push_back(text[i]);
                ++i;
            }
            if (i >= text.size()) {
                return std::nullopt;
            }
            ++i;
        } else {
            // Unquoted elements run to the next comma or closing brace. Spaces inside them are
            // kept, those in front were skipped by the outer loop, and those behind are trimmed
            // below.
            while (i < text.size() && text[i] != ',' && text[i] != '}') {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    ++i;
                }
                element.push_back(text[i]);
                ++i;
            }
            while (!element.empty() && is_space(element.back())) {
                element.pop_back();
            }
        }
        // Only the bare word means NULL; in quotes it is an ordinary string.
        if (!quoted && (element == "NULL" || element == "null" || element == "Null")) {
            out.elements.emplace_back(std::nullopt);
        } else {
            out.elements.emplace_back(std::move(element));
        }
        ++counts[depth - 1];
        expect_value = false;
    }
    if (depth != 0) {
        return std::nullopt;
    }
    if (out.elements.empty() && out.lengths.size() <= 1) {
        out.lengths.clear();  // '{}' has no dimensions
    }
    // Dimensions without a stated bound start at 1. This also gives both lists the same size,
    // which array_binary relies on when it indexes them together.
    out.lower_bounds.resize(out.lengths.size(), 1);
    return out;
}

// The binary array for a text literal, element values rebuilt as for scalars. Elements of a type
// the array decoder does not show are left empty: it never reads them.
std::optional<std::string> array_binary(const PgType& type, std::string_view text) {
    std::optional<ArrayText> parsed = parse_array(text);
    if (!parsed) {
        return std::nullopt;
    }
    std::string out;
    // The header is the number of dimensions, a flags word, the element type, then length and
    // lower bound for each dimension; the elements follow, each with its byte count in front.
    put_be(out, parsed->lengths.size(), 4);
    put_be(out, 0, 4);
    put_be(out, type.element_oid, 4);
    for (std::size_t d = 0; d < parsed->lengths.size(); ++d) {
        put_be(out, static_cast<std::uint32_t>(parsed->lengths[d]), 4);
        put_be(out, static_cast<std::uint32_t>(parsed->lower_bounds[d]), 4);
    }
    for (const std::optional<std::string>& element : parsed->elements) {
        if (!element) {
            // A byte count of -1 marks NULL, and no bytes follow it.
            put_be(out, 0xFFFFFFFFu, 4);
            continue;
        }
        std::optional<std::string> binary = pg_binary_from_text(type.element_oid, *element);
        if (!binary) {
            binary = std::string();
        }
        put_be(out, binary->size(), 4);
        out += *binary;
    }
    return out;
}

// Has to list the same types as the switch in pg_binary_from_text. pg_text_cell uses it to tell a
// value that did not parse from a type that has no encoder; a type missing here would reach
// pg_cell with an empty value instead of being shown as text.
bool decoded_scalar(PgOid oid) {
    switch (oid) {
        case k_pg_bool:
        case k_pg_bytea:
        case k_pg_name:
        case k_pg_text:
        case k_pg_bpchar:
        case k_pg_varchar:
        case k_pg_json:
        case k_pg_jsonb:
        case k_pg_int2:
        case k_pg_int4:
        case k_pg_int8:
        case k_pg_float4:
        case k_pg_float8:
        case k_pg_date:
        case k_pg_time:
        case k_pg_timestamp:
        case k_pg_timestamptz:
        case k_pg_numeric:
        case k_pg_uuid:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Returns nothing both for a type without an encoder and for text that does not parse. Array types
// have no case here; they go through array_binary, which calls this with the element type.
std::optional<std::string> pg_binary_from_text(PgOid oid, std::string_view text) {
    switch (oid) {
        case k_pg_bool:
            if (text == "t" || text == "f") {
                // Built from a count and a character because a literal holding only a null byte
                // would make an empty string.
                return std::string(1, text == "t" ? '\1' : '\0');
            }
            return std::nullopt;
        case k_pg_bytea:
            return bytea_binary(text);
        case k_pg_name:
        case k_pg_text:
        case k_pg_bpchar:
        case k_pg_varchar:
        case k_pg_json:
            // For these types the binary form is the text itself.
            return std::string(text);
        case k_pg_jsonb:
            // Puts in front the version byte that pg_json_text checks and strips.
            return "\1" + std::string(text);
        case k_pg_int2:
            return integer_binary<std::int16_t>(text);
        case k_pg_int4:
            return integer_binary<std::int32_t>(text);
        case k_pg_int8:
            return integer_binary<std::int64_t>(text);
        case k_pg_float4:
            return float_binary<float, std::uint32_t>(text);
        case k_pg_float8:
            return float_binary<double, std::uint64_t>(text);
        case k_pg_date:
            return date_binary(text);
        case k_pg_time:
            return time_binary(text);
        case k_pg_timestamp:
            return timestamp_binary(text, false);
        case k_pg_timestamptz:
            return timestamp_binary(text, true);
        case k_pg_numeric:
            return numeric_binary(text);
        case k_pg_uuid:
            return uuid_binary(text);
        default:
            return std::nullopt;
    }
}

Outcome<Cell> pg_text_cell(const PgType& type, std::string_view text) {
    if (!type.binary_output) {
        return Cell::text(text_cell_value(text));
    }
    if (type.is_array) {
        // One structural error in the literal, such as a missing brace, sends the whole array to
        // the text fallback.
        if (std::optional<std::string> binary = array_binary(type, text)) {
            return pg_cell(type, *binary);
        }
        return Cell::text(text_cell_value(text));
    }
    if (std::optional<std::string> binary = pg_binary_from_text(type.oid, text)) {
        return pg_cell(type, *binary);
    }
    // Types the binary path shows only by name need no value; a value of a decoded type that
    // does not parse (another DateStyle) is shown as the server wrote it.
    if (!decoded_scalar(type.oid)) {
        return pg_cell(type, std::string_view());
    }
    return Cell::text(text_cell_value(text));
}

}  // namespace db
