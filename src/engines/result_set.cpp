#include "engines/result_set.h"

#include <time.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace db {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::string fixed(double value, int precision) {
    // Fixed notation of the largest double is 309 digits plus sign, point and decimals.
    char buffer[400];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (ec != std::errc{}) {
        return {};
    }
    return std::string(buffer, end);
}

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";
constexpr std::string_view k_cut_suffix = "\xE2\x80\xA6 [truncated]";

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is ill-formed. For
// an ill-formed start, `bad` receives the length of its maximal subpart (at least 1), which is
// replaced by one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t& bad) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        lo = b0 == 0xE0 ? 0xA0 : 0x80;
        hi = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        lo = b0 == 0xF0 ? 0x90 : 0x80;
        hi = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= s.size()) {
            bad = i;
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < lo || b > hi) {
            bad = i;
            return 0;
        }
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

// The end of the ASCII run starting at `i`, scanning eight bytes at a time.
std::size_t ascii_run_end(std::string_view s, std::size_t i) {
    while (i + 8 <= s.size()) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080ULL) {
            break;
        }
        i += 8;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) {
        ++i;
    }
    return i;
}

}  // namespace

bool RowBudget::wants_more() {
    if (sink_) {
        return !stopped_;
    }
    if (target_.rows.size() < k_max_rows) {
        return true;
    }
    // Only asked once the next row has arrived, so another row did exist.
    target_.truncated = true;
    return false;
}

bool RowBudget::push(std::vector<Cell> row) {
    if (sink_) {
        stopped_ = stopped_ || !sink_->take(target_.columns, std::move(row));
        target_.truncated = target_.truncated || stopped_;
        return !stopped_;
    }
    std::uint64_t row_bytes = 0;
    for (const Cell& cell : row) {
        row_bytes = saturating_add(row_bytes, counted_bytes(cell));
    }
    const std::uint64_t cells = saturating_add(cells_, row.size());
    const std::uint64_t bytes = saturating_add(bytes_, row_bytes);
    if (cells > k_max_cells || bytes > k_max_bytes) {
        target_.truncated = true;
        return false;
    }
    cells_ = cells;
    bytes_ = bytes;
    target_.rows.push_back(std::move(row));
    return true;
}

std::uint64_t counted_bytes(const Cell& cell) {
    switch (cell.kind()) {
        case CellKind::Null:
        case CellKind::Binary:
            return 0;
        case CellKind::Integer:
        case CellKind::Float:
            return 8;
        case CellKind::Text:
            return std::get<std::string>(cell.value).size();
    }
    return 0;
}

std::string limit_text(std::string text) {
    if (text.size() <= k_max_text_bytes) {
        return text;
    }
    std::size_t cut = k_max_text_bytes;
    // The byte at `cut` is the first one dropped; if it continues a character, that character
    // started earlier and goes too.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    text.resize(cut);
    text.append(k_cut_suffix);
    return text;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Plain ASCII runs, the common case, are copied without decoding.
        const std::size_t run = ascii_run_end(bytes, i);
        out.append(bytes.substr(i, run - i));
        i = run;
        if (i >= bytes.size()) {
            break;
        }
        std::size_t bad = 0;
        const std::size_t n = utf8_sequence(bytes.substr(i), bad);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append(k_replacement);
            i += bad;
        }
    }
    return out;
}

std::string text_cell_value(std::string_view bytes) {
    // Replacement never shortens the text, so a few bytes past the limit decide both the cut and
    // the last character before it; the rest of a long value is never decoded.
    constexpr std::size_t k_lookahead = 4;
    if (bytes.size() > k_max_text_bytes + k_lookahead) {
        bytes = bytes.substr(0, k_max_text_bytes + k_lookahead);
    }
    return limit_text(to_valid_utf8(bytes));
}

std::string float_text(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        return fixed(value, 1);
    }
    std::string text = fixed(value, 6);
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    while (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

std::string cell_text(const Cell& cell) {
    switch (cell.kind()) {
        case CellKind::Null:
            return "NULL";
        case CellKind::Integer:
            return std::to_string(std::get<std::int64_t>(cell.value));
        case CellKind::Float:
            return float_text(std::get<double>(cell.value));
        case CellKind::Text:
            return std::get<std::string>(cell.value);
        case CellKind::Binary:
            return "\xC2\xAB" + std::to_string(std::get<BinaryLength>(cell.value).bytes) +
                   " bytes\xC2\xBB";
    }
    return {};
}

std::string summary_line(const ResultSet& result) {
    const std::string ms = " \xC2\xB7 " + fixed(result.elapsed_ms, 1) + " ms";
    if (result.returns_rows) {
        return std::to_string(result.rows.size()) + " rows" + (result.truncated ? "+" : "") + ms;
    }
    return std::to_string(result.affected_rows.value_or(0)) + " rows affected" + ms;
}

std::string_view no_columns_placeholder(const ResultSet& result) {
    return result.returns_rows ? "Query returned no columns." : "Statement executed.";
}

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string failed_after_rows(std::size_t shown, std::string_view error) {
    return "The statement failed after its first " + std::to_string(shown) +
           " rows: " + std::string(error);
}

double elapsed_ms_since(std::int64_t start_ns) {
    const std::int64_t delta = monotonic_ns() - start_ns;
    const double seconds = static_cast<double>(delta / 1'000'000'000) +
                           static_cast<double>(delta % 1'000'000'000) / 1e9;
    return seconds * 1000.0;
}

}  // namespace db
