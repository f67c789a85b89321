// The binary decoders against hand-built values: numeric, arrays, JSON and the scalar cells.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engines/pg_array.h"
#include "engines/pg_json.h"
#include "engines/pg_numeric.h"
#include "engines/pg_scalar.h"
#include "engines/pg_text.h"
#include "engines/pg_types.h"
#include "engines/pg_values.h"
#include "pg_binary_builder.h"

namespace db {
namespace {

using test::be32;
using test::pg_array_bytes;
using test::pg_numeric_bytes;
using test::PgBytes;

// Checks the decoders without a server: the tests mostly walk tables of raw input and the expected
// text or cell. Good and bad input can share a table because an outcome is folded into one string,
// in which a failure reads "error: " plus its message. Column types come from the built-in OID
// lookup, and composite values from the byte builder. Besides exact results, the tests pin which
// check wins when array bytes are broken, where long output is cut, and what happens to server
// text that does not fit its type. They share no state, so they can run in any order.
std::string decoded(const Outcome<std::string>& outcome) {
    return outcome ? outcome.value() : "error: " + outcome.error();
}

// An OID without a built-in type is recorded as a failure and yields a default PgType, so the
// calling test goes on instead of reading an empty optional.
PgType type_of(PgOid oid) {
    auto type = builtin_pg_type(oid);
    EXPECT_TRUE(type.has_value()) << oid;
    return type.value_or(PgType{});
}

struct NumericCase {
    std::string raw;
    std::string expected;
};

TEST(PgNumeric, DecodesLikePostgres) {
    // The arguments are weight, sign, dscale and the base-10000 digits, and dscale sets how many
    // decimals are shown. {1234, 5000} with weight 0 is 1234.5000, which dscale 1 shortens to
    // 1234.5. {1, 2} with weight 2 is 1*10^8 + 2*10^4, and the group that is not stored counts as
    // zero, giving 100020000. {7, 1299} with dscale 2 gives 7.12, so surplus decimals are dropped,
    // not rounded to 7.13.
    const std::vector<NumericCase> cases = {
        {pg_numeric_bytes(0, 0, 2, {}), "0.00"},
        {pg_numeric_bytes(0, 0, 0, {}), "0"},
        {pg_numeric_bytes(0, 0x4000, 0, {}), "0"},
        {pg_numeric_bytes(0, 0, 3, {0, 0}), "0.000"},
        {pg_numeric_bytes(0, 0, 1, {1234, 5000}), "1234.5"},
        {pg_numeric_bytes(-1, 0, 4, {1}), "0.0001"},
        {pg_numeric_bytes(1, 0, 0, {1}), "10000"},
        {pg_numeric_bytes(0, 0x4000, 2, {12, 3400}), "-12.34"},
        {pg_numeric_bytes(-3, 0, 12, {1}), "0.000000000001"},
        {pg_numeric_bytes(2, 0, 0, {1, 2}), "100020000"},
        {pg_numeric_bytes(0, 0, 6, {7, 1234}), "7.123400"},
        {pg_numeric_bytes(0, 0, 2, {7, 1299}), "7.12"},
        {pg_numeric_bytes(0, 0xC000, 0, {}), "NaN"},
        {pg_numeric_bytes(0, 0xD000, 0, {}), "Infinity"},
        {pg_numeric_bytes(0, 0xF000, 0, {}), "-Infinity"},
        {"\x00\x00\x00", "error: invalid PostgreSQL numeric"},
        {PgBytes().u16(0xFFFF).u16(0).u16(0).u16(0).str(), "error: negative numeric digit count"},
        {pg_numeric_bytes(0, 0, 0, {1}) + "x", "error: invalid PostgreSQL numeric length"},
        {pg_numeric_bytes(0, 0x8000, 0, {1}), "error: invalid PostgreSQL numeric sign"},
        {pg_numeric_bytes(0, 0, 0, {10000}), "error: invalid PostgreSQL numeric digit"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decoded(PgNumeric::decode(c.raw)), c.expected) << c.expected;
    }
}

// column_type is the OID of the column's array type, while raw carries its own element OID.
// Keeping them apart lets a case make the two disagree.
struct ArrayCase {
    const char* name;
    PgOid column_type;
    std::string raw;
    std::string expected;
};

std::string int4(std::int32_t v) {
    return be32(v);
}

TEST(PgArray, FormatsAndRejectsInOrder) {
    // Two dimensions, each of length 1 with lower bound 1, then one element of 4 bytes holding 7.
    // The bytes are well formed, so the expected result is a placeholder and not an error.
    const std::string header_2d =
        PgBytes().i32(2).i32(0).i32(23).i32(1).i32(1).i32(1).i32(1).i32(4).raw(int4(7)).str();
    // There are three kinds of result: a bracketed list, a placeholder in angle brackets for sound
    // arrays that are not shown, and an error for broken bytes. "too many" and "interval elements"
    // announce elements but carry none, so the placeholder has to be chosen from the header alone,
    // before an element is read. In the jsonb case the leading byte 1 is the format version, which
    // does not appear in the output.
    const std::vector<ArrayCase> cases = {
        {"int4 with NULL", 1007, pg_array_bytes(23, {int4(1), std::nullopt, int4(3)}),
         "[1, NULL, 3]"},
        {"text", 1009, pg_array_bytes(25, {"a", "b"}), R"(["a", "b"])"},
        {"escapes", 1009, pg_array_bytes(25, {std::string("q\"b\\s\n\r\t\b\f\x01", 11)}),
         R"(["q\"b\\s\n\r\t\b\f\u0001"])"},
        {"bool", 1000, pg_array_bytes(16, {std::string(1, '\1'), std::string(1, '\0')}),
         "[true, false]"},
        {"int8", 1016, pg_array_bytes(20, {PgBytes().i64(-5).str()}), "[-5]"},
        {"float8", 1022, pg_array_bytes(701, {PgBytes().i64(0x3FB999999999999A).str()}), "[0.1]"},
        {"float8 large", 1022, pg_array_bytes(701, {PgBytes().i64(0x4415AF1D78B58C40).str()}),
         "[100000000000000000000]"},
        {"float4", 1021, pg_array_bytes(700, {be32(0x3DCCCCCD)}), "[0.1]"},
        {"numeric", 1231, pg_array_bytes(1700, {pg_numeric_bytes(0, 0, 1, {1234, 5000})}),
         "[1234.5]"},
        {"jsonb", 3807, pg_array_bytes(3802, {std::string("\1{\"a\": [1, 2]}")}),
         R"([{"a":[1,2]}])"},
        {"date", 1182, pg_array_bytes(1082, {int4(0)}), R"(["2000-01-01"])"},
        {"uuid", 2951, pg_array_bytes(2950, {std::string(16, '\xab')}),
         R"(["abababab-abab-abab-abab-abababababab"])"},
        {"empty", 1007, PgBytes().i32(0).i32(0).i32(23).str(), "[]"},
        {"two dimensions", 1007, header_2d, "<int4[]: 2-dimensional array unsupported>"},
        {"too many", 1007, PgBytes().i32(1).i32(0).i32(23).i32(150000).i32(1).str(),
         "<int4[]: 150000 elements exceeds display limit of 100000>"},
        {"interval elements", 1187, PgBytes().i32(1).i32(0).i32(1186).i32(1).i32(1).str(),
         "<interval[]: unsupported array element type interval>"},
        {"negative ndim", 1007, PgBytes().i32(-1).str(),
         "error: invalid PostgreSQL array dimensions"},
        {"short header", 1007, PgBytes().i32(1).i32(0).i32(23).i32(1).str(),
         "error: truncated PostgreSQL array header"},
        {"too short for ndim", 1007, "\x00\x00", "error: truncated PostgreSQL array header"},
        {"not an array column", 23, pg_array_bytes(23, {int4(1)}),
         "error: expected PostgreSQL array type"},
        {"negative element oid", 1007, pg_array_bytes(-2, {int4(1)}),
         "error: invalid PostgreSQL array element OID"},
        {"element oid mismatch", 1007, pg_array_bytes(20, {int4(1)}),
         "error: PostgreSQL array element OID does not match its declared type"},
        {"empty with extra bytes", 1007, PgBytes().i32(0).i32(0).i32(23).i32(1).str(),
         "error: invalid PostgreSQL empty array length"},
        {"negative length", 1007, PgBytes().i32(1).i32(0).i32(23).i32(-1).i32(1).str(),
         "error: negative PostgreSQL array length"},
        {"missing element length", 1007,
         PgBytes().i32(1).i32(0).i32(23).i32(1).i32(1).raw("\0\0").str(),
         "error: truncated PostgreSQL array element length"},
        {"negative element length", 1007,
         PgBytes().i32(1).i32(0).i32(23).i32(1).i32(1).i32(-7).str(),
         "error: negative PostgreSQL array element length"},
        {"element past the end", 1007,
         PgBytes().i32(1).i32(0).i32(23).i32(1).i32(1).i32(4).raw("ab").str(),
         "error: truncated PostgreSQL array element"},
        {"bool element", 1000, pg_array_bytes(16, {std::string(1, '\2')}),
         "error: invalid PostgreSQL bool array element"},
        {"int4 element length", 1007, pg_array_bytes(23, {"ab"}),
         "error: invalid int4 array element length"},
        {"bad numeric element", 1231, pg_array_bytes(1700, {pg_numeric_bytes(0, 0x8000, 0, {})}),
         "error: invalid PostgreSQL numeric sign"},
        {"trailing bytes", 1007, pg_array_bytes(23, {int4(1)}) + "x",
         "error: invalid trailing PostgreSQL array bytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decoded(PgArray::decode(c.raw, type_of(c.column_type))), c.expected) << c.name;
    }
}

TEST(PgArray, CutsLongOutputOnACharacterBoundary) {
    // 3-byte characters, so the cut point falls inside one unless it is character-aware.
    std::vector<std::optional<std::string>> elements;
    // Each element is 1000 characters of 3 bytes, so ten of them come to about 30000 bytes, well
    // past the limit.
    std::string euro;
    for (int i = 0; i < 1000; ++i) {
        euro += "\xE2\x82\xAC";
    }
    for (int i = 0; i < 10; ++i) {
        elements.push_back(euro);
    }
    const auto out = PgArray::decode(pg_array_bytes(25, elements), type_of(1009));
    ASSERT_TRUE(out.ok()) << out.error();
    const std::string& text = out.value();
    // The bracket stands before the marker: a list that was cut is still closed.
    const std::string suffix = "]\xE2\x80\xA6 [truncated]";
    EXPECT_LE(text.size(), 16384u);
    // The sizes are unsigned, so without this check the subtraction below could wrap around.
    ASSERT_GT(text.size(), suffix.size());
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    const std::string body = text.substr(0, text.size() - suffix.size());
    // The body may end at most two bytes short of k_max_output, since backing up to the start of a
    // 3-byte character never costs more than that.
    EXPECT_LE(body.size(), PgArray::k_max_output);
    EXPECT_GT(body.size(), PgArray::k_max_output - 3);
    EXPECT_EQ(body.back(), '\xAC');  // ends on a whole euro sign

    // Elements after the cut are still decoded and still fail.
    std::vector<std::optional<std::string>> numbers(5000, int4(123456));
    // 5000 numbers at 8 characters each, separator included, print to about 40000, so this
    // two-byte element lies far behind the cut.
    numbers.push_back(std::string("ab"));
    EXPECT_EQ(decoded(PgArray::decode(pg_array_bytes(23, numbers), type_of(1007))),
              "error: invalid int4 array element length");
}

TEST(CompactJson, KeepsTokensAndDropsSpace) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"a": 1,  "b" : [1, 2.50, 12345678901234567890123]})",
         R"({"a":1,"b":[1,2.50,12345678901234567890123]})"},
        {" \"  spaced \\\" \\u00e9 \\/ \" ", R"("  spaced \" \u00e9 \/ ")"},
        {"[ ]", "[]"},
        {"{ }", "{}"},
        {"-0.5e+10", "-0.5e+10"},
        {"[true, false, null, {\"k\": {}}]", R"([true,false,null,{"k":{}}])"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(decoded(compact_json(in)), out) << in;
    }
    // These inputs stop early, carry surplus tokens or break a rule of one token, such as the
    // leading zero in 01, the missing digit after 1. and a raw control character inside a string.
    for (const std::string bad :
         {"", "[", "]", "{\"a\" 1}", "[1,]", "01", "\"abc", "tru", "{\"a\":1}}", "[1 2]", "{1:2}",
          "\"\\x\"", "1.", "-", "[\"\x01\"]", "nul"}) {
        EXPECT_FALSE(compact_json(bad).ok()) << bad;
    }
}

TEST(CompactJson, DeepNestingNeedsNoRecursion) {
    // A decoder that called itself for each of the 200000 levels would risk running out of stack.
    // The text has no spaces, so it must come back unchanged.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_EQ(decoded(compact_json(deep)), deep);
}

struct CellCase {
    const char* name;
    PgOid oid;
    std::string raw;
    Cell expected;
};

TEST(PgCell, ConvertsEveryKnownType) {
    // One day in microseconds, the unit of time and timestamp values. Dates count whole days, and
    // both dates and timestamps start at 2000-01-01.
    const std::int64_t day = 86'400'000'000;
    // Date 8825 is 8766 days for the years 2000 to 2023 plus 59 days, which is 2024-02-29. The
    // time 45'296'000'000 is 12*3600 + 34*60 + 56 seconds. A fraction prints with three digits
    // when it is whole milliseconds and with six otherwise. The largest and smallest integers of a
    // date or timestamp mean infinity and -infinity. Types without a decoder, such as money, give
    // a placeholder and not an error.
    const std::vector<CellCase> cases = {
        {"bool true", 16, std::string(1, '\1'), Cell::text("true")},
        {"bool false", 16, std::string(1, '\0'), Cell::text("false")},
        {"bytea", 17, "abc", Cell::binary(3)},
        {"text", 25, "héllo", Cell::text("héllo")},
        {"name", 19, "n", Cell::text("n")},
        {"varchar", 1043, "v", Cell::text("v")},
        {"bpchar", 1042, "b ", Cell::text("b ")},
        {"int2", 21, PgBytes().u16(0xFFFE).str(), Cell::integer(-2)},
        {"int4", 23, int4(-40000), Cell::integer(-40000)},
        {"int8", 20, PgBytes().i64(1LL << 40).str(), Cell::integer(1LL << 40)},
        {"float4", 700, be32(0x3FC00000), Cell::real(1.5)},
        {"float8", 701, PgBytes().i64(0x3FF8000000000000).str(), Cell::real(1.5)},
        {"json", 114, "{\"n\": 12345678901234567890123}",
         Cell::text("{\"n\":12345678901234567890123}")},
        {"jsonb", 3802, "\1[1, \"a b\"]", Cell::text("[1,\"a b\"]")},
        {"date", 1082, int4(8825), Cell::text("2024-02-29")},
        {"date before 2000", 1082, int4(-1), Cell::text("1999-12-31")},
        {"date infinity", 1082, int4(0x7FFFFFFF), Cell::text("infinity")},
        {"date -infinity", 1082, int4(-0x7FFFFFFF - 1), Cell::text("-infinity")},
        {"time", 1083, PgBytes().i64(45'296'000'000).str(), Cell::text("12:34:56")},
        {"time millis", 1083, PgBytes().i64(45'296'500'000).str(), Cell::text("12:34:56.500")},
        {"time micros", 1083, PgBytes().i64(45'296'123'456).str(), Cell::text("12:34:56.123456")},
        {"time 24:00", 1083, PgBytes().i64(day).str(), Cell::text("24:00:00")},
        {"timestamp", 1114, PgBytes().i64(day + 1'000).str(),
         Cell::text("2000-01-02 00:00:00.001")},
        {"timestamp before 2000", 1114, PgBytes().i64(-1).str(),
         Cell::text("1999-12-31 23:59:59.999999")},
        {"timestamp infinity", 1114, PgBytes().i64(0x7FFFFFFFFFFFFFFF).str(),
         Cell::text("infinity")},
        {"timestamptz", 1184, PgBytes().i64(0).str(), Cell::text("2000-01-01T00:00:00+00:00")},
        {"timestamptz -infinity", 1184, PgBytes().i64(-0x7FFFFFFFFFFFFFFF - 1).str(),
         Cell::text("-infinity")},
        {"numeric", 1700, pg_numeric_bytes(0, 0, 1, {1234, 5000}), Cell::text("1234.5")},
        {"uuid", 2950,
         std::string("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x12\x34\x56\x78\x9a\xbc\xde\xf0", 16),
         Cell::text("12345678-9abc-def0-1234-56789abcdef0")},
        {"int4[]", 1007, pg_array_bytes(23, {int4(1)}), Cell::text("[1]")},
        {"interval", 1186, std::string(16, '\0'), Cell::text("<interval: binary value>")},
        {"money", 790, std::string(8, '\0'), Cell::text("<money: binary value>")},
    };
    for (const auto& c : cases) {
        const Outcome<Cell> cell = pg_cell(type_of(c.oid), c.raw);
        // Must be fatal, because the next check reads the value, which a failed outcome does not
        // have.
        ASSERT_TRUE(cell.ok()) << c.name << ": " << cell.error();
        EXPECT_EQ(cell.value(), c.expected) << c.name;
    }
}

TEST(PgCell, MalformedValuesAreErrors) {
    // Most entries have the wrong length for their type. The others fail on content: eight 0xff
    // bytes are -1 microseconds, which is no time of day, the json text is unfinished, and the
    // jsonb value lacks its version byte.
    const std::vector<std::pair<PgOid, std::string>> cases = {
        {16, ""},      {21, "abc"},     {23, "ab"},   {20, "abc"},  {700, "ab"},
        {701, "abc"},  {114, "{"},      {3802, "{}"}, {1082, "ab"}, {1083, std::string(8, '\xff')},
        {1114, "abc"}, {2950, "short"}, {1700, "x"},  {1007, "x"},
    };
    for (const auto& [oid, raw] : cases) {
        EXPECT_FALSE(pg_cell(type_of(oid), raw).ok()) << oid;
    }
}

TEST(PgCell, LongTextIsCutAtTheTextLimit) {
    // One character over the limit. The marker is added on top of the 16384 characters kept,
    // unlike array output, whose total including the marker stays within 16384.
    const Outcome<Cell> cell = pg_cell(type_of(25), std::string(16385, 'x'));
    ASSERT_TRUE(cell.ok());
    EXPECT_EQ(std::get<std::string>(cell.value().value), std::string(16384, 'x') + "… [truncated]");
}

// Float array elements: the digits a person would write, the fewest that read back to the same
// value, never an exponent and never the binary value's exact expansion.
TEST(PgFloatText, ShortestDigitsWithoutExponent) {
    // The double nearest to 1e23 is slightly smaller than it, yet the text must be a 1 and 23
    // zeros, as those digits read back to the same double. The smallest denormal is about
    // 4.94e-324, and the single digit 5 in the 324th decimal place is enough to identify it, hence
    // 323 zeros in front.
    const std::vector<std::pair<double, std::string>> doubles = {
        {1e23, "100000000000000000000000"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {123.456, "123.456"},
        {1e-7, "0.0000001"},
        {1.5e-5, "0.000015"},
        {0.0, "0"},
        {1e20, "100000000000000000000"},
        {std::numeric_limits<double>::denorm_min(), "0." + std::string(323, '0') + "5"},
    };
    for (const auto& [value, expected] : doubles) {
        EXPECT_EQ(shortest_float_text(value), expected) << expected;
    }
    // Floats need their own search for the shortest digits: 0.1f widened to double would print as
    // 0.10000000149011612. The largest float is fixed by the 8 digits 34028235, and zeros fill the
    // remaining places.
    const std::vector<std::pair<float, std::string>> floats = {
        {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000"},
        {0.1f, "0.1"},
        {16777216.0f, "16777216"},
        {-1e-3f, "-0.001"},
    };
    for (const auto& [value, expected] : floats) {
        EXPECT_EQ(shortest_float_text(value), expected) << expected;
    }
    // Non-finite values have no digits. Infinity is spelled inf here, while the numeric decoder
    // writes Infinity.
    EXPECT_EQ(shortest_float_text(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(shortest_float_text(-std::numeric_limits<float>::infinity()), "-inf");
}

// Server text the reader does not expect (another DateStyle, a broken literal) is shown as the
// server wrote it, never misread.
TEST(PgTextCell, UnexpectedTextIsShownAsWritten) {
    // The texts come close to the format of their type but miss it: a time without seconds, an
    // int2 beyond 32767, an array with an open brace or quote, or bytes after its end. The result
    // is a text cell even for the integer and bool columns, so no value is guessed or shortened.
    const std::vector<std::pair<PgOid, std::string>> cases = {
        {1082, "02/29/2024"},
        {1114, "Thu Feb 29 12:00:00 2024"},
        {1184, "2024-02-29 12:00"},
        {1083, "12:34"},
        {1700, "1.2.3"},
        {1700, "12e5"},
        {2950, "not-a-uuid"},
        {1007, "{1,2"},
        {1007, "{1,{2}}x"},
        {1009, "{\"open}"},
        {1007, "[1:x]={1}"},
        {21, "70000"},
        {16, "yes"},
    };
    for (const auto& [oid, text] : cases) {
        const Outcome<Cell> cell = pg_text_cell(type_of(oid), text);
        ASSERT_TRUE(cell.ok()) << text << ": " << cell.error();
        EXPECT_EQ(cell.value(), Cell::text(text)) << oid << " " << text;
    }
}

}  // namespace
}  // namespace db
