/*
 * Checks how query results are bounded, turned into text and summarised. Rows go through a
 * RowBudget, which writes the kept rows and the truncated flag straight into the ResultSet it was
 * built on; a caller asks wants_more() before it builds a row, then offers the row with push() and
 * stops at the first refusal. Cell text takes a second path: bytes are first made valid UTF-8 and
 * then cut to 16,384 bytes. The remaining tests pin the exact wording of numbers, cells, summary
 * lines and placeholders, and the millisecond clock behind the timings.
 */
#include "engines/result_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace db {
namespace {

std::vector<Cell> int_row(std::size_t columns) {
    return std::vector<Cell>(columns, Cell::integer(1));
}

// Feeds `rows` rows of `columns` cells through the budget as an engine would: fetch, ask, push.
ResultSet fill(std::size_t rows, std::size_t columns,
               const std::function<Cell(std::size_t)>& make = nullptr) {
    ResultSet result;
    result.returns_rows = true;
    // The budget writes into result while the loop runs, so result must be declared first and
    // outlive it.
    RowBudget budget(result);
    for (std::size_t i = 0; i < rows; ++i) {
        if (!budget.wants_more()) {
            break;
        }
        std::vector<Cell> row;
        for (std::size_t c = 0; c < columns; ++c) {
            // Without make, a cell holds its row index as an integer, which counts as 8 bytes.
            row.push_back(make ? make(i) : Cell::integer(static_cast<std::int64_t>(i)));
        }
        if (!budget.push(std::move(row))) {
            break;
        }
    }
    return result;
}

// A result that ends exactly on a limit is complete; truncated is set only when there is a further
// row. With 200 columns, 500 rows use 500 * 200 = 100,000 cells and row 501 no longer fits. Those
// cells count only 800,000 bytes, so the cell budget decides there and not the byte budget.
TEST(RowBudget, AppliesRowCapCellBudgetAndByteBudget) {
    struct Case {
        const char* what;
        std::size_t rows;
        std::size_t columns;
        std::size_t text_bytes;  // 0: integer cells
        std::size_t kept;
        bool truncated;
    };
    const Case cases[] = {
        {"under the cap", 999, 1, 0, 999, false},
        {"exactly the cap", 1000, 1, 0, 1000, false},
        {"one past the cap", 1001, 1, 0, 1000, true},
        {"200 columns: exactly 100,000 cells", 800, 200, 0, 500, true},
        {"100 columns: cell budget reached inclusively", 1000, 100, 0, 1000, false},
        // 8,388,608 / 16,384 = 512 rows of one full-size text cell fit exactly.
        {"byte budget inclusive", 512, 1, 16'384, 512, false},
        {"byte budget exceeded", 600, 1, 16'384, 512, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text(c.text_bytes, 'x');
        ResultSet result = fill(c.rows, c.columns, [&](std::size_t i) {
            return c.text_bytes ? Cell::text(text) : Cell::integer(static_cast<std::int64_t>(i));
        });
        EXPECT_EQ(result.rows.size(), c.kept);
        EXPECT_EQ(result.truncated, c.truncated);
    }
}

// The first row leaves room for one cell. The second needs two (99,999 + 2 = 100,001), so it is
// refused entirely instead of being stored with one column missing.
TEST(RowBudget, KeepsARowWholeOrNotAtAll) {
    ResultSet result;
    RowBudget budget(result);
    ASSERT_TRUE(budget.push(int_row(99'999)));
    EXPECT_FALSE(budget.push(int_row(2)));
    EXPECT_TRUE(result.truncated);
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0].size(), 99'999u);
}

// Text counts in bytes, not characters: the two characters here take three bytes. A binary cell is
// made from a length alone and counts nothing, or this one would use up the 8,388,608-byte budget
// by itself.
TEST(RowBudget, CountsBytesByCellKind) {
    EXPECT_EQ(counted_bytes(Cell::null()), 0u);
    EXPECT_EQ(counted_bytes(Cell::integer(-5)), 8u);
    EXPECT_EQ(counted_bytes(Cell::real(0.5)), 8u);
    EXPECT_EQ(counted_bytes(Cell::text("h\xC3\xA9")), 3u);
    EXPECT_EQ(counted_bytes(Cell::binary(1'000'000'000)), 0u);
}

TEST(LimitText, CutsLongTextOnACharacterBoundary) {
    // An ellipsis character (three bytes) and 12 ASCII characters. It is added after the cut, so a
    // shortened text can reach 16,384 + 15 = 16,399 bytes.
    const std::string suffix = "\xE2\x80\xA6 [truncated]";
    const std::string ascii_16384(16'384, 'a');
    // A two-byte character occupying bytes 16,384 and 16,385 (1-based): the 16,384th byte falls
    // inside it, so the cut comes before it.
    const std::string straddling = std::string(16'383, 'a') + "\xC3\xA9" + "tail";
    // A four-byte character ending exactly at byte 16,384 stays.
    const std::string ending_on_limit = std::string(16'380, 'a') + "\xF0\x9F\x98\x80" + "z";

    EXPECT_EQ(limit_text(""), "");
    EXPECT_EQ(limit_text(ascii_16384), ascii_16384);
    EXPECT_EQ(limit_text(ascii_16384 + "b"), ascii_16384 + suffix);
    EXPECT_EQ(limit_text(straddling), std::string(16'383, 'a') + suffix);
    EXPECT_EQ(limit_text(ending_on_limit), std::string(16'380, 'a') + "\xF0\x9F\x98\x80" + suffix);
}

TEST(ToValidUtf8, ReplacesEveryIllFormedSequence) {
    const std::string fffd = "\xEF\xBF\xBD";
    // One replacement character stands for each maximal subpart. E2 82 is a valid beginning of a
    // character, so the pair gives one; C0 can never begin a character and AF cannot stand alone,
    // so that pair gives two.
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xFF", fffd},
        {"a\x80z", "a" + fffd + "z"},
        {"\xC0\xAF", fffd + fffd},                        // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xE2\x82", fffd},                               // cut short: one maximal subpart
        {"\xE2\x82z", fffd + "z"},
        {"\xF0\x9F\x98", fffd},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.in), c.out) << testing::PrintToString(c.in);
    }
}

// The expected value converts the whole input and then cuts it, and text_cell_value must agree.
// Conversion can lengthen the text: after 16,382 letters the first FF becomes three bytes, 16,383
// to 16,385, which straddle the limit, so the cut falls back to 16,382.
TEST(TextCellValue, MatchesFullConversionOfLongValues) {
    const std::string inputs[] = {
        std::string(20'000, 'a'),
        std::string(16'383, 'a') + "\xC3\xA9" + std::string(10, 'b'),
        std::string(16'382, 'a') + "\xFF\xFF\xFF" + std::string(10, 'b'),
        std::string(16'384, 'a') + "\xE2\x82",
        std::string(16'386, 'a'),
        "short \xFF",
    };
    for (const std::string& in : inputs) {
        EXPECT_EQ(text_cell_value(in), limit_text(to_valid_utf8(in)));
    }
}

// Integral values up to 999999999999999 keep a ".0"; from 1e15 it is dropped. Other values are
// rounded to six decimals and lose trailing zeros, so 2.0000004 becomes 2.000000 and then "2",
// without the ".0" that an exact 2 would get.
TEST(FloatText, WritesIntegralAndFractionalValues) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {3.0, "3.0"},
        {-2.0, "-2.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.5, "0.5"},
        {-1.25, "-1.25"},
        {1.0 / 3.0, "0.333333"},
        {2.0000004, "2"},
        {2.0000006, "2.000001"},
        {0.0000001, "0"},
        {999999999999999.0, "999999999999999.0"},
        {1e15, "1000000000000000"},
        {1e20, "100000000000000000000"},
        {-1e15, "-1000000000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(float_text(c.value), c.text) << c.value;
    }
}

// A null cell and the text "NULL" read the same here, so code that must tell them apart has to
// look at the cell's kind.
TEST(CellText, WritesEachKind) {
    EXPECT_EQ(cell_text(Cell::null()), "NULL");
    EXPECT_EQ(cell_text(Cell::integer(std::numeric_limits<std::int64_t>::min())),
              "-9223372036854775808");
    EXPECT_EQ(cell_text(Cell::real(3)), "3.0");
    EXPECT_EQ(cell_text(Cell::text("")), "");
    EXPECT_EQ(cell_text(Cell::text("NULL")), "NULL");
    // The literal is split because a hex escape takes in all hex digits that follow: "\xAB12"
    // would be read as one escape.
    EXPECT_EQ(cell_text(Cell::binary(12)),
              "\xC2\xAB"
              "12 bytes\xC2\xBB");
    EXPECT_EQ(cell_text(Cell::binary(0)),
              "\xC2\xAB"
              "0 bytes\xC2\xBB");
}

// The plus sign marks a truncated result. 1.25 is exact in binary, and the tie goes to the even
// digit, hence 1.2. A statement without an affected count is reported as 0 rows.
TEST(SummaryLine, DescribesRowsAndStatements) {
    ResultSet rows;
    rows.returns_rows = true;
    rows.rows.resize(3);
    rows.elapsed_ms = 0.42;
    EXPECT_EQ(summary_line(rows), "3 rows \xC2\xB7 0.4 ms");

    rows.rows.resize(1000);
    rows.truncated = true;
    rows.elapsed_ms = 12.0;
    EXPECT_EQ(summary_line(rows), "1000 rows+ \xC2\xB7 12.0 ms");

    ResultSet statement;
    statement.affected_rows = 3;
    statement.elapsed_ms = 1.25;
    EXPECT_EQ(summary_line(statement), "3 rows affected \xC2\xB7 1.2 ms");
    statement.affected_rows.reset();
    EXPECT_EQ(summary_line(statement), "0 rows affected \xC2\xB7 1.2 ms");
}

// With no columns to show, returns_rows alone picks between the two placeholder texts.
TEST(ResultSet, EmptyResultAndPlaceholders) {
    const ResultSet empty;
    EXPECT_TRUE(empty.columns.empty());
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_FALSE(empty.affected_rows.has_value());
    EXPECT_EQ(empty.elapsed_ms, 0.0);
    EXPECT_FALSE(empty.returns_rows);
    EXPECT_FALSE(empty.truncated);
    EXPECT_EQ(no_columns_placeholder(empty), "Statement executed.");
    ResultSet query;
    query.returns_rows = true;
    EXPECT_EQ(no_columns_placeholder(query), "Query returned no columns.");
}

TEST(Clock, ElapsedIsMonotonicAndInMilliseconds) {
    const std::int64_t start = monotonic_ns();
    const double first = elapsed_ms_since(start);
    const double second = elapsed_ms_since(start);
    EXPECT_GE(first, 0.0);
    EXPECT_GE(second, first);
    // A start 2.5 s earlier reads 2.5 s more than the readings around it, however long they take.
    const double before = elapsed_ms_since(start);
    const double shifted = elapsed_ms_since(start - 2'500'000'000);
    const double after = elapsed_ms_since(start);
    // 2,500,000,000 ns are 2500 ms; the 1e-6 leaves room for rounding in the double arithmetic.
    EXPECT_GE(shifted, before + 2500.0 - 1e-6);
    EXPECT_LE(shifted, after + 2500.0 + 1e-6);
}

}  // namespace
}  // namespace db
