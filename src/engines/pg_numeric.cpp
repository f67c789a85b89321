/*
 * Turns a binary numeric into decimal text. decode checks length, sign and every base-10000 digit
 * before it builds anything; then the whole part follows from the weight and the fraction is cut
 * to the display scale. Groups outside the stored digits are read as zero through digit_at, so the
 * output loops need no bounds checks of their own.
 */
#include "engines/pg_numeric.h"

#include <cstdint>
#include <vector>

#include "engines/pg_binary.h"

namespace db {
namespace {

constexpr std::uint16_t k_sign_positive = 0x0000;
constexpr std::uint16_t k_sign_negative = 0x4000;
constexpr std::uint16_t k_sign_nan = 0xC000;
constexpr std::uint16_t k_sign_pos_inf = 0xD000;
constexpr std::uint16_t k_sign_neg_inf = 0xF000;

void append_four(std::string& out, std::uint16_t digit) {
    out.push_back(static_cast<char>('0' + digit / 1000));
    out.push_back(static_cast<char>('0' + digit / 100 % 10));
    out.push_back(static_cast<char>('0' + digit / 10 % 10));
    out.push_back(static_cast<char>('0' + digit % 10));
}

}  // namespace

Outcome<std::string> PgNumeric::decode(std::string_view raw) {
    if (raw.size() < 8) {
        return Error{"invalid PostgreSQL numeric"};
    }
    PgReader reader(raw);
    std::uint16_t ndigits_raw = 0;
    std::uint16_t weight_raw = 0;
    std::uint16_t sign = 0;
    std::uint16_t dscale = 0;
    // The size check above guarantees these eight header bytes, so the results of the reads are
    // not tested.
    reader.read_u16(ndigits_raw);
    reader.read_u16(weight_raw);
    reader.read_u16(sign);
    reader.read_u16(dscale);
    const auto ndigits = static_cast<std::int16_t>(ndigits_raw);
    const auto weight = static_cast<std::int16_t>(weight_raw);
    if (ndigits < 0) {
        return Error{"negative numeric digit count"};
    }
    if (raw.size() != 8 + 2 * static_cast<std::size_t>(ndigits)) {
        return Error{"invalid PostgreSQL numeric length"};
    }
    switch (sign) {
        case k_sign_nan:
            return std::string("NaN");
        case k_sign_pos_inf:
            return std::string("Infinity");
        case k_sign_neg_inf:
            return std::string("-Infinity");
        case k_sign_positive:
        case k_sign_negative:
            break;
        default:
            return Error{"invalid PostgreSQL numeric sign"};
    }
    std::vector<std::uint16_t> digits(static_cast<std::size_t>(ndigits));
    bool all_zero = true;
    for (auto& digit : digits) {
        reader.read_u16(digit);
        if (digit >= 10000) {
            return Error{"invalid PostgreSQL numeric digit"};
        }
        all_zero = all_zero && digit == 0;
    }
    // Also true when there are no digits at all. Zero is printed without a sign, and scale 2 gives
    // "0.00".
    if (all_zero) {
        return dscale == 0 ? std::string("0") : "0." + std::string(dscale, '0');
    }

    const auto digit_at = [&](std::int64_t position) -> std::uint16_t {
        if (position < 0 || position >= static_cast<std::int64_t>(digits.size())) {
            return 0;
        }
        return digits[static_cast<std::size_t>(position)];
    };

    std::string text;
    if (sign == k_sign_negative) {
        text.push_back('-');
    }
    if (weight < 0) {
        text.push_back('0');
    } else {
        // The first group goes without leading zeros, the later ones with all four digits: 1 and
        // 2345 at weight 1 give "12345".
        text += std::to_string(digit_at(0));
        for (std::int64_t position = 1; position <= weight; ++position) {
            append_four(text, digit_at(position));
        }
    }
    if (dscale != 0) {
        text.push_back('.');
        const std::size_t fraction_start = text.size();
        // The fraction starts one group after the weight, which may lie before the stored digits.
        // Digit 5000 with weight -2 and scale 5 starts at position -1, so "0000" and "5000" are
        // appended and cut to "0.00005".
        for (std::int64_t position = std::int64_t{weight} + 1;
             text.size() - fraction_start < dscale; ++position) {
            append_four(text, digit_at(position));
        }
        text.resize(fraction_start + dscale);
    }
    return text;
}

}  // namespace db
