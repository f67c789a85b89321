/*
 * Checks, with tables of cases, how the bytes of a MySQL column become cells, how text is
 * validated and trimmed, which statements count as changes, and which options a connection record
 * yields. The helpers are called directly, so no server is needed. Conversion has two steps, from
 * type code to value kind and from kind and bytes to a cell, and the cell tests run mostly through
 * both.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "engines/engine_mysql.h"
#include "engines/mysql_text.h"
#include "engines/mysql_values.h"
#include "engines/sql_text.h"

namespace db {
namespace {

// Column type codes of the MySQL protocol, which convert hands to mysql_value_kind.
constexpr int k_tiny = 1, k_short = 2, k_long = 3, k_float = 4, k_double = 5, k_timestamp = 7,
              k_longlong = 8, k_int24 = 9, k_date = 10, k_year = 13, k_bit = 16, k_json = 245,
              k_newdecimal = 246, k_blob = 252, k_var_string = 253;

using namespace std::string_literals;

// Passes the length along with the pointer, so bytes after an embedded NUL still count.
Cell convert(int type, std::string_view bytes) {
    return mysql_cell(mysql_value_kind(type), bytes.data(), bytes.size());
}

TEST(MysqlValues, CellsFollowTheColumnType) {
    struct Case {
        int type;
        std::string bytes;
        Cell expected;
    };
    // A number becomes a numeric cell only if it fits: 9223372036854775807 is the largest signed
    // 64-bit value and one more stays text, and 1e400 is beyond a double, so its text is kept.
    // Decimals stay text, which preserves the last zero of "3.50". The ten-byte blob needs the s
    // suffix, since a plain literal would end at its NUL.
    const Case cases[] = {
        {k_long, "-42", Cell::integer(-42)},
        {k_tiny, "+7", Cell::integer(7)},
        {k_short, "0", Cell::integer(0)},
        {k_int24, "8388607", Cell::integer(8388607)},
        {k_year, "2024", Cell::integer(2024)},
        {k_longlong, "9223372036854775807", Cell::integer(std::numeric_limits<int64_t>::max())},
        {k_longlong, "-9223372036854775808", Cell::integer(std::numeric_limits<int64_t>::min())},
        // BIGINT UNSIGNED beyond the signed range, and texts that are no integer, stay text.
        {k_longlong, "9223372036854775808", Cell::text("9223372036854775808")},
        {k_longlong, "18446744073709551615", Cell::text("18446744073709551615")},
        {k_long, "", Cell::text("")},
        {k_long, "-", Cell::text("-")},
        {k_long, "+-1", Cell::text("+-1")},
        {k_long, " 1", Cell::text(" 1")},
        {k_long, "1.0", Cell::text("1.0")},
        {k_float, "1.5", Cell::real(1.5)},
        {k_double, "-2.5e-7", Cell::real(-2.5e-7)},
        {k_double, "1e308", Cell::real(1e308)},
        {k_double, "1e400", Cell::text("1e400")},
        {k_double, "abc", Cell::text("abc")},
        {k_double, "", Cell::text("")},
        {k_newdecimal, "3.50", Cell::text("3.50")},
        {k_date, "2024-02-29", Cell::text("2024-02-29")},
        {k_timestamp, "0000-00-00 00:00:00", Cell::text("0000-00-00 00:00:00")},
        {k_json, "{\"a\": 1}", Cell::text("{\"a\": 1}")},
        {k_bit, std::string("\x01", 1), Cell::text("\x01")},
        {k_var_string, "Grüße", Cell::text("Grüße")},
        {k_blob, "plain ascii", Cell::text("plain ascii")},
        // Bytes that are not UTF-8 are binary whatever the column type says.
        {k_blob, "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, Cell::binary(10)},
        {k_long, "\xFF", Cell::binary(1)},
        {k_var_string, std::string("\0", 1), Cell::text(std::string("\0", 1))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convert(c.type, c.bytes), c.expected) << "type " << c.type << " " << c.bytes;
    }
}

TEST(MysqlValues, NullAndLongText) {
    // A null pointer stands for SQL NULL. An empty value with a real pointer is a different thing
    // and gives empty text, as the cases above expect.
    EXPECT_EQ(mysql_cell(MysqlValueKind::Integer, nullptr, 0), Cell::null());
    EXPECT_EQ(mysql_cell(MysqlValueKind::Text, nullptr, 0), Cell::null());
    std::string long_text(20000, 'a');
    // The expected value goes through limit_text, so this ties mysql_cell to the shared limit
    // without repeating how the cut is made. The next check shows that exactly 16384 bytes are
    // kept whole.
    EXPECT_EQ(convert(k_blob, long_text), Cell::text(limit_text(long_text)));
    EXPECT_EQ(convert(k_var_string, std::string(16384, 'b')), Cell::text(std::string(16384, 'b')));
    // A character across the limit, and one ending exactly on it.
    for (std::size_t ascii : {16383u, 16382u}) {
        // The two-byte character sits at offsets 16383 and 16384 in the first round, so a cut
        // after 16384 bytes would split it. In the second round it sits at 16382 and 16383 and
        // just fits.
        std::string text = std::string(ascii, 'a') + "\xC3\xA9" + std::string(100, 'b');
        EXPECT_EQ(convert(k_var_string, text), Cell::text(limit_text(text))) << ascii;
    }
}

TEST(MysqlText, Utf8Validation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The valid cases cover sequences of one to four bytes up to U+10FFFF, the last code point.
    // Among the invalid ones, a lead byte may lack its continuation at the end of the text, be
    // followed by an ordinary character, or be missing altogether. Eight ASCII bytes before a lone
    // lead byte check that a run of ASCII does not hide the broken end.
    const Case cases[] = {
        {"", true},
        {"ascii only, longer than eight bytes", true},
        {"\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"abcdefgh\xC3", false},  // cut short after an ASCII run
        {"\xE2\x82", false},
        {"\x80", false},
        {"\xC3\x28", false},
    };
    for (const Case& c : cases) {
        // PrintToString escapes the bytes, so a failure message stays readable even for invalid
        // text.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

TEST(MysqlText, TrimsUnicodeSpaceOnly) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    // Only the ends are trimmed, so the spaces inside the quotes survive. The Unicode spaces take
    // several bytes each in UTF-8 and have to be removed as whole characters.
    const Case cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  SELECT 1  ", "SELECT 1"},
        {"\u3000\u00A0SELECT 1\u2029\u0085", "SELECT 1"},
        {"SELECT ' a '", "SELECT ' a '"},
        {"\u200BSELECT 1", "\u200BSELECT 1"},  // zero-width space is not white space
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
    }
}

TEST(MysqlText, StatementsWhoseRowsComeFromAChange) {
    struct Case {
        std::string sql;
        bool from_change;
    };
    const Case cases[] = {
        {"SELECT * FROM t", false},
        {"(SELECT 1) UNION (SELECT 2)", false},
        {"WITH x AS (SELECT 1) SELECT * FROM x", false},
        {"SHOW TABLES", false},
        {"SELECT deleted FROM t", false},
        {"DELETE FROM t RETURNING id", true},
        {"insert into t select 1 returning *", true},
        {"REPLACE INTO t VALUES (1) RETURNING id", true},
        {"UPDATE t SET v = 1", true},
        {"call refresh()", true},
        {"EXECUTE prepared", true},
        {"  -- note\n/* block */ # hash\n DELETE FROM t RETURNING id", true},
        {"/* DELETE */ SELECT 1", false},
        {"/*!50000 DELETE */ FROM t RETURNING id", true},
        {"--1\nSELECT 1", false},
        {"/* never closed DELETE", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(streams_from_a_change(c.sql), c.from_change) << c.sql;
    }
}

TEST(MysqlOptions, DefaultsForEmptyFields) {
    ConnectionRecord record;
    record.engine = Engine::Mysql;
    // With only the engine set, host and port get defaults, while user and database stay empty.
    MysqlOptions defaults = mysql_options_for(record);
    EXPECT_EQ(defaults.host, "localhost");
    EXPECT_EQ(defaults.port, 3306);
    EXPECT_EQ(defaults.user, "");
    EXPECT_EQ(defaults.database, "");

    record.host = "db.internal";
    record.port = 3307;
    record.user = "app";
    record.password = "pw";
    record.database = "shop";
    // The values differ from the defaults, such as 3307 against 3306, so a default that wrongly
    // wins is noticed.
    MysqlOptions given = mysql_options_for(record);
    EXPECT_EQ(given.host, "db.internal");
    EXPECT_EQ(given.port, 3307);
    EXPECT_EQ(given.user, "app");
    EXPECT_EQ(given.password, "pw");
    EXPECT_EQ(given.database, "shop");
}

}  // namespace
}  // namespace db
