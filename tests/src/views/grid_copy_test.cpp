// The clipboard text of each copy format, byte for byte, on a small result holding the awkward
// values: NULL, a float, quotes, tabs, line breaks, a formula-looking text, a long text past the
// grid's display cut, and binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "views/grid_copy.h"
#include "views/result_grid.h"

namespace {

using db::Cell;
using db::Engine;
using db::ResultSet;
using db::views::copy_text;
using db::views::CopyFormat;
using db::views::GridRange;
using db::views::InsertTarget;

ResultSet fixture() {
    ResultSet r;
    r.returns_rows = true;
    r.columns = {"id", "name", "note"};
    r.rows = {
        {Cell::integer(1), Cell::text("O'Hara"), Cell::null()},
        {Cell::integer(2), Cell::text("tab\there"), Cell::real(0.1)},
        {Cell::integer(3), Cell::text("say \"hi\"\nbye"), Cell::text("=SUM(A1)")},
    };
    return r;
}

const std::vector<std::size_t> k_order = {0, 1, 2};
constexpr GridRange k_all{0, 2, 0, 2};

TEST(GridCopy, EachFormatByteForByte) {
    const ResultSet r = fixture();
    struct Case {
        CopyFormat format;
        InsertTarget target;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {CopyFormat::Tsv,
         {},
         "1\tO'Hara\t\n2\t\"tab\there\"\t0.1\n3\t\"say \"\"hi\"\"\nbye\"\t=SUM(A1)"},
        {CopyFormat::TsvWithHeaders,
         {},
         "id\tname\tnote\n1\tO'Hara\t\n2\t\"tab\there\"\t0.1\n3\t\"say "
         "\"\"hi\"\"\nbye\"\t=SUM(A1)"},
        {CopyFormat::Csv,
         {},
         "\"id\",\"name\",\"note\"\n\"1\",\"O'Hara\",\"\"\n\"2\",\"tab\there\",\"0.1\"\n"
         "\"3\",\"say \"\"hi\"\"\nbye\",\"'=SUM(A1)\"\n"},
        {CopyFormat::Json,
         {},
         "[\n  {\"id\": 1, \"name\": \"O'Hara\", \"note\": null},\n"
         "  {\"id\": 2, \"name\": \"tab\\there\", \"note\": 0.1},\n"
         "  {\"id\": 3, \"name\": \"say \\\"hi\\\"\\nbye\", \"note\": \"=SUM(A1)\"}\n]"},
        {CopyFormat::Insert,
         {Engine::Postgres, "public", "My \"T\""},
         "INSERT INTO \"public\".\"My \"\"T\"\"\" (\"id\", \"name\", \"note\") VALUES (1, "
         "'O''Hara', NULL);\n"
         "INSERT INTO \"public\".\"My \"\"T\"\"\" (\"id\", \"name\", \"note\") VALUES (2, "
         "'tab\there', 0.1);\n"
         "INSERT INTO \"public\".\"My \"\"T\"\"\" (\"id\", \"name\", \"note\") VALUES (3, "
         "'say \"hi\"\nbye', '=SUM(A1)');\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(copy_text(r, k_order, k_all, c.format, c.target), c.expected)
            << static_cast<int>(c.format);
}

TEST(GridCopy, SelectionFollowsDisplayOrderAndColumns) {
    const ResultSet r = fixture();
    // Sorted descending: display row 0 is storage row 2.
    const std::vector<std::size_t> order = {2, 1, 0};
    EXPECT_EQ(copy_text(r, order, {0, 1, 0, 0}, CopyFormat::Tsv), "3\n2");
    EXPECT_EQ(copy_text(r, order, {1, 1, 2, 2}, CopyFormat::Json), "[\n  {\"note\": 0.1}\n]");
    // Positions past the row order are skipped rather than read.
    EXPECT_EQ(copy_text(r, {0}, {0, 5, 0, 0}, CopyFormat::Tsv), "1");
}

TEST(GridCopy, WholeValuesNotTheDisplayCut) {
    ResultSet r;
    r.columns = {"t", "b", "f"};
    const std::string long_text(200, 'x');
    r.rows = {{Cell::text(long_text), Cell::binary(16), Cell::real(1.0 / 3.0)}};
    EXPECT_NE(db::views::grid_cell_text(r.rows[0][0]), long_text);
    EXPECT_EQ(copy_text(r, {0}, {0, 0, 0, 2}, CopyFormat::Tsv),
              long_text +
                  "\t\xC2\xAB"
                  "16 bytes\xC2\xBB\t0.3333333333333333");
}

TEST(GridCopy, MysqlLiteralsEscapeBackslashes) {
    ResultSet r;
    r.columns = {"p"};
    r.rows = {{Cell::text("C:\\dir\\'x'")}};
    EXPECT_EQ(copy_text(r, {0}, {0, 0, 0, 0}, CopyFormat::Insert, {Engine::Mysql, "shop", "t`x"}),
              "INSERT INTO `shop`.`t``x` (`p`) VALUES ('C:\\\\dir\\\\''x''');\n");
    EXPECT_EQ(db::views::sql_literal(r.rows[0][0], Engine::Sqlite), "'C:\\dir\\''x'''");
}

}  // namespace
