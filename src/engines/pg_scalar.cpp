/*
 * Formats binary PostgreSQL values for display. The readers check the exact length, catch the
 * infinities where the type has them, and pass the rest to shared helpers: a timestamp is split
 * into a day number and the microseconds within that day, so append_date and append_time_of_day
 * serve dates, times and timestamps alike. Floats go through `shortest`, which takes its digits
 * from std::to_chars and places the decimal point itself.
 */
#include "engines/pg_scalar.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engines/pg_binary.h"

namespace db {
namespace {

// PostgreSQL counts dates and timestamps from 2000-01-01.
constexpr std::int64_t k_days_1970_to_2000 = 10957;
constexpr std::int64_t k_micros_per_day = 86'400'000'000;

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to the proleptic Gregorian calendar (H. Hinnant's civil_from_days).
CivilDate civil_from_days(std::int64_t z) {
    // Moves day 0 to 0000-03-01. With years that start in March the leap day comes last, so one
    // formula covers the month lengths.
    z += 719468;
    // An era is 400 years or 146097 days. The correction for negative z makes the division round
    // down, which keeps doe between 0 and 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0, so January and February are 10 and 11 and belong to the
    // next calendar year. Day 10957 gives era 4, yoe 399, doy 306 and mp 10, hence 2000-01-01.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {m <= 2 ? y + 1 : y, m, d};
}

// Only pads: a value with more digits than `width` is written whole.
void append_padded(std::string& out, std::uint64_t value, int width) {
    const std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) {
        out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    }
    out += digits;
}

// Years 0 to 9999 as four digits; others with a sign, as ISO 8601's expanded form.
void append_date(std::string& out, std::int64_t days_since_2000) {
    const CivilDate date = civil_from_days(days_since_2000 + k_days_1970_to_2000);
    // Years are astronomical here: 1 BC is 0000 and 2 BC is -0001.
    if (date.year < 0) {
        out.push_back('-');
        append_padded(out, static_cast<std::uint64_t>(-date.year), 4);
    } else {
        if (date.year > 9999) {
            out.push_back('+');
        }
        append_padded(out, static_cast<std::uint64_t>(date.year), 4);
    }
    out.push_back('-');
    append_padded(out, date.month, 2);
    out.push_back('-');
    append_padded(out, date.day, 2);
}

// Needs micros >= 0, which both callers ensure. Hours are not reduced modulo 24, so a full day
// prints as 24:00:00.
void append_time_of_day(std::string& out, std::int64_t micros) {
    const auto total_seconds = static_cast<std::uint64_t>(micros / 1'000'000);
    append_padded(out, total_seconds / 3600, 2);
    out.push_back(':');
    append_padded(out, total_seconds / 60 % 60, 2);
    out.push_back(':');
    append_padded(out, total_seconds % 60, 2);
    const auto nanos = static_cast<std::uint64_t>(micros % 1'000'000) * 1000;
    if (nanos == 0) {
        return;
    }
    out.push_back('.');
    // Zeros are dropped in groups of three: 500000 microseconds print as .500 and 500001 as
    // .500001.
    if (nanos % 1'000'000 == 0) {
        append_padded(out, nanos / 1'000'000, 3);
    } else if (nanos % 1000 == 0) {
        append_padded(out, nanos / 1000, 6);
    } else {
        append_padded(out, nanos, 9);
    }
}

// F has to be the value's own type. The float 0.1f gives "0.1", but widened to double first it
// would give 0.10000000149011612.
template <class F>
std::string shortest(F value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // The shortest digits that read back to the same value come in scientific form ("1e+23",
    // "3.4028235e+38"); they are then written out in full without the exponent. Fixed notation
    // straight away would print every exact digit of a large value (99999999999999991611392).
    char buffer[64];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    const std::size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    int exponent = 0;
    // std::from_chars takes a minus sign but no plus, so a '+' is stepped over.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    exponent);
    std::string out;
    if (mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    // The decimal point sits after `point` digits of `digits`.
    const int point = exponent + 1;
    const int count = static_cast<int>(digits.size());
    // Three places for the point: 1.5e-03 has point -2 and gives 0.0015; 1e+23 has point 24 and
    // one digit, so 23 zeros follow; 1.25e+01 has point 2 and gives 12.5. Zero has point 1 and one
    // digit and stays "0".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
    return out;
}

}  // namespace

Outcome<std::string> pg_date_text(std::string_view raw) {
    PgReader reader(raw);
    std::int32_t days = 0;
    // The size is tested first, so the read happens only on exactly four bytes.
    if (raw.size() != 4 || !reader.read_i32(days)) {
        return Error{"invalid PostgreSQL date length"};
    }
    // The two ends of the int32 range mark the infinities and must be caught before append_date,
    // which would print them as ordinary dates.
    if (days == std::numeric_limits<std::int32_t>::max()) {
        return std::string("infinity");
    }
    if (days == std::numeric_limits<std::int32_t>::min()) {
        return std::string("-infinity");
    }
    std::string out;
    append_date(out, days);
    return out;
}

Outcome<std::string> pg_time_text(std::string_view raw) {
    PgReader reader(raw);
    std::int64_t micros = 0;
    if (raw.size() != 8 || !reader.read_i64(micros)) {
        return Error{"invalid PostgreSQL time length"};
    }
    // 24:00:00 is a valid time of day in PostgreSQL.
    if (micros < 0 || micros > k_micros_per_day) {
        return Error{"invalid PostgreSQL time"};
    }
    std::string out;
    append_time_of_day(out, micros);
    return out;
}

Outcome<std::string> pg_timestamp_text(std::string_view raw, bool utc) {
    PgReader reader(raw);
    std::int64_t micros = 0;
    if (raw.size() != 8 || !reader.read_i64(micros)) {
        return Error{"invalid PostgreSQL timestamp length"};
    }
    if (micros == std::numeric_limits<std::int64_t>::max()) {
        return std::string("infinity");
    }
    if (micros == std::numeric_limits<std::int64_t>::min()) {
        return std::string("-infinity");
    }
    std::int64_t days = micros / k_micros_per_day;
    std::int64_t of_day = micros % k_micros_per_day;
    // Division rounds toward zero, so moments before 2000 need a step back. For -1 microsecond,
    // day 0 and remainder -1 become day -1 and 86399999999, which prints as 1999-12-31
    // 23:59:59.999999.
    if (of_day < 0) {
        of_day += k_micros_per_day;
        --days;
    }
    std::string out;
    append_date(out, days);
    out.push_back(utc ? 'T' : ' ');
    append_time_of_day(out, of_day);
    if (utc) {
        out += "+00:00";
    }
    return out;
}

Outcome<std::string> pg_uuid_text(std::string_view raw) {
    if (raw.size() != 16) {
        return Error{"invalid PostgreSQL uuid length"};
    }
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // The groups are 4, 2, 2, 2 and 6 bytes long, so hyphens go before these four bytes; 32
        // hex digits and 4 hyphens make the 36 reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        // Unsigned, so that the shift below yields an index from 0 to 15 for bytes from 0x80 up as
        // well.
        const auto byte = static_cast<unsigned char>(raw[i]);
        out.push_back(k_hex[byte >> 4]);
        out.push_back(k_hex[byte & 0xF]);
    }
    return out;
}

std::string shortest_float_text(double value) {
    return shortest(value);
}

std::string shortest_float_text(float value) {
    return shortest(value);
}

}  // namespace db
