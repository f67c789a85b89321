// Checks the MySQL value helpers against simpler models on arbitrary bytes: UTF-8 validation
// against the replacing decoder, integer parsing against std::from_chars, and trimming.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engines/mysql_text.h"
#include "engines/mysql_values.h"
#include "engines/result_set.h"
#include "engines/sql_text.h"

namespace {

void check(bool condition) {
    // abort works in builds with NDEBUG too, where an assert would vanish and let a mismatch pass.
    if (!condition) {
        std::abort();
    }
}

// Signed 64-bit decimal with an optional sign, through the standard library.
bool model_integer(std::string_view text, std::int64_t& value) {
    // from_chars accepts a leading minus but no plus, so the plus is removed first. Without the
    // second test "+-1" would shrink to "-1" and parse.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) {
            return false;
        }
    }
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "1.0" stops at the point and fails, and a value beyond 64
    // bits sets ec.
    return ec == std::errc{} && ptr == text.data() + text.size() && !text.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Tests both directions: valid bytes must come through the decoder unchanged, and invalid ones
    // must come out different.
    check(db::is_valid_utf8(bytes) == (db::to_valid_utf8(bytes) == bytes));

    std::int64_t expected = 0;
    bool parses = model_integer(bytes, expected);
    auto parsed = db::parse_mysql_integer(bytes);
    check(parsed.has_value() == parses);
    check(!parsed || *parsed == expected);

    std::string_view trimmed = db::trim_unicode_space(bytes);
    check(db::trim_unicode_space(trimmed) == trimmed);
    // The result must be a view into the input, even when everything was trimmed away.
    check(trimmed.data() >= bytes.data() &&
          trimmed.data() + trimmed.size() <= bytes.data() + bytes.size());

    for (auto kind :
         {db::MysqlValueKind::Integer, db::MysqlValueKind::Float, db::MysqlValueKind::Text}) {
        db::Cell cell = db::mysql_cell(kind, bytes.data(), bytes.size());
        if (db::is_valid_utf8(bytes)) {
            // Valid text may become a number or stay text depending on the kind, so only Binary is
            // ruled out here.
            check(cell.kind() != db::CellKind::Binary);
        } else {
            check(cell == db::Cell::binary(size));
        }
    }
    (void)db::streams_from_a_change(bytes);
    return 0;
}
