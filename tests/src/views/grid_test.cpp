// The result grid against small models: widths from the header and the first 60 rows, the row
// order against std::stable_sort with the documented comparison, hit tests against a linear walk
// over the column edges, and scrolling to the far corner of a large result.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ui/event.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "views/grid_order.h"
#include "views/grid_palette.h"
#include "views/result_grid.h"

namespace {

using db::Cell;
using db::ResultSet;
using db::views::GridCell;
using db::views::ResultGrid;
using velm_ui::Point;
using velm_ui::Rect;
using velm_ui::paint::Color;

// Rows are taken as given and may be shorter or longer than the column list, which several tests
// rely on.
ResultSet result_of(std::vector<std::string> columns, std::vector<std::vector<Cell>> rows) {
    ResultSet r;
    r.columns = std::move(columns);
    r.rows = std::move(rows);
    r.returns_rows = true;
    return r;
}

// Every third column, from the first, holds integers and the others hold text. Each value names
// its place: with 12 columns, row 2 column 3 holds 2 * 12 + 3 = 27.
ResultSet large_result(std::size_t rows, std::size_t cols) {
    ResultSet r;
    r.returns_rows = true;
    for (std::size_t c = 0; c < cols; ++c)
        r.columns.push_back("column_" + std::to_string(c));
    for (std::size_t i = 0; i < rows; ++i) {
        std::vector<Cell> row;
        for (std::size_t c = 0; c < cols; ++c) {
            row.push_back(c % 3 == 0
                              ? Cell::integer(static_cast<std::int64_t>(i * cols + c))
                              : Cell::text("value " + std::to_string(i) + "/" + std::to_string(c)));
        }
        r.rows.push_back(std::move(row));
    }
    return r;
}

class GridTest : public ::testing::Test {
  protected:
    velm_ui::text_render::TextRenderer text;
    // Measures with the same renderer that the grid is given, at 13 px, so the expected widths
    // follow whatever font is installed instead of fixed numbers.
    double width_of(const std::string& s) { return text.measure(s, 13).width; }
};

TEST(GridPaletteTest, MixWorksOnEightBitChannelsAndIsOpaque) {
    struct Case {
        Color a, b;
        double t;
        std::array<int, 3> want;
    };
    // Each channel is a + (b - a) * t with t held between 0 and 1. In the second case red is 10 +
    // 100 * 0.25 = 35 and green is 20 + 200 * 0.25 = 70. The last case has input alphas of 10 and
    // 0, which must affect neither the channels nor the opaque result.
    const Case cases[] = {
        {Color::rgb8(0, 0, 0),
         Color::rgb8(255, 255, 255),
         0.5,
         {128, 128, 128}},  // 127.5 rounds up
        {Color::rgb8(10, 20, 30), Color::rgb8(110, 220, 30), 0.25, {35, 70, 30}},
        {Color::rgb8(10, 20, 30), Color::rgb8(110, 220, 30), -3, {10, 20, 30}},   // clamped to 0
        {Color::rgb8(10, 20, 30), Color::rgb8(110, 220, 30), 7, {110, 220, 30}},  // clamped to 1
        {Color::rgb8(200, 100, 0, 10), Color::rgb8(0, 100, 250, 0), 0.1, {180, 100, 25}},
    };
    for (const Case& c : cases) {
        Color m = db::views::mix(c.a, c.b, c.t);
        EXPECT_EQ(m.r(), c.want[0]) << c.t;
        EXPECT_EQ(m.g(), c.want[1]) << c.t;
        EXPECT_EQ(m.b(), c.want[2]) << c.t;
        EXPECT_EQ(m.alpha, 1.0f);
    }
}

TEST(GridPaletteTest, OverlappingRolesAreDistinctInBothThemes) {
    for (const auto& theme : {velm_ui::theme::Theme::light(), velm_ui::theme::Theme::dark()}) {
        // Roles drawn over one another must stay apart in both variants.
        auto p = db::views::GridPalette::from_theme(theme);
        EXPECT_NE(p.header, p.background);
        EXPECT_NE(p.sunken, p.background);
        EXPECT_NE(p.stripe, p.hover);
        EXPECT_NE(p.number_text, theme.text);
        // The text for null is partly transparent, so whatever lies under it shows through.
        EXPECT_LT(p.null_text.a(), 255);
    }
}

TEST_F(GridTest, WidthsComeFromTheHeaderAndTheFirstSixtyRows) {
    const std::string wide(80, 'W');
    const std::string header_wide(60, 'M');  // wider than 360 at 13 px
    // Guards the test itself: with a font so narrow that this header stayed within 360, the check
    // that headers are not capped would prove nothing.
    ASSERT_GT(width_of(header_wide) + 36, 360);
    std::vector<std::vector<Cell>> rows;
    // Index 60 is the 61st row, the first one outside the measured sample, and it is the only one
    // with a wide text in the "late" column.
    for (int i = 0; i < 70; ++i) {
        rows.push_back({Cell::integer(i), Cell::text(i == 60 ? wide : "x"), Cell::text(wide),
                        Cell::null(), Cell::text("short")});
    }
    rows[3].push_back(Cell::text(wide));  // a cell beyond the column count is ignored
    ResultSet r = result_of({"id", "late", "long", header_wide, "s"}, rows);
    ResultGrid g;
    g.reset_for_result(r, text);
    const auto& w = g.column_widths();
    ASSERT_EQ(w.size(), 5u);
    EXPECT_DOUBLE_EQ(w[0], 70);  // small header and numbers: the floor
    EXPECT_DOUBLE_EQ(w[1], std::max(width_of("late") + 36, 70.0));  // row 61 is not measured
    EXPECT_DOUBLE_EQ(w[2], 360);                                    // a cell is capped
    EXPECT_DOUBLE_EQ(w[3], width_of(header_wide) + 36);             // a header is not
    // Only the first 40 characters of a cell count.
    ResultSet forty =
        result_of({"c"}, {{Cell::text(std::string(40, 'i') + std::string(200, 'W'))}});
    g.reset_for_result(forty, text);
    // A cell adds 20 to its text width where a header adds 36. The 200 wide letters after the
    // fortieth character would drive the column towards the cap if they were measured.
    EXPECT_DOUBLE_EQ(g.column_widths()[0], std::max(width_of(std::string(40, 'i')) + 20, 70.0));
}

TEST_F(GridTest, CellTextIsOneLineCutAfterSixtyCharacters) {
    struct Case {
        std::string in;
        std::string want;
    };
    const std::string e = "\u00e9";  // two bytes: the cut counts characters, not bytes
    std::string sixty_e, fifty_seven_e;
    for (int i = 0; i < 60; ++i)
        sixty_e += e;
    for (int i = 0; i < 57; ++i)
        fifty_seven_e += e;
    const Case cases[] = {
        {std::string(60, 'a'), std::string(60, 'a')},
        {std::string(61, 'a'), std::string(57, 'a') + "\u2026"},
        {sixty_e, sixty_e},
        {sixty_e + e, fifty_seven_e + "\u2026"},
        {"", ""},
        // Line breaks (any convention) and tabs never leave the row; each mark is one character.
        {"a\nb\r\nc\rd\te", "a\u23ceb\u23cec\u23ced\u2192e"},
        {std::string(59, 'a') + "\n\n", std::string(57, 'a') + "\u2026"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(db::views::grid_cell_text(Cell::text(c.in)), c.want) << c.in;
    EXPECT_EQ(db::views::grid_cell_text(Cell::null()), "NULL");
}

// The documented comparison, written out independently of the grid's pre-computed keys.
int model_compare(const std::vector<Cell>& a, const std::vector<Cell>& b, std::size_t col) {
    // A row too short for the column sorts below everything, even below null, and two such rows
    // tie. This has to be settled before the cells are read, since indexing past the end of a row
    // is undefined.
    const bool ha = col < a.size(), hb = col < b.size();
    if (!ha || !hb)
        return ha == hb ? 0 : (ha ? 1 : -1);
    const Cell &x = a[col], &y = b[col];
    const bool nx = x.kind() == db::CellKind::Null, ny = y.kind() == db::CellKind::Null;
    if (nx || ny)
        return nx == ny ? 0 : (nx ? -1 : 1);
    // Only the kind decides what is a number: the text "10" is not one and takes the text path
    // below. Integers are widened to double so that they compare with floats by value, for
    // instance 1 before 1.5.
    auto num = [](const Cell& c, double& out) {
        if (c.kind() == db::CellKind::Integer) {
            out = static_cast<double>(std::get<std::int64_t>(c.value));
            return true;
        }
        if (c.kind() == db::CellKind::Float) {
            out = std::get<double>(c.value);
            return true;
        }
        return false;
    };
    double dx = 0, dy = 0;
    // Both sides have to be numbers for a numeric comparison; one text is enough to compare the
    // pair as text.
    if (num(x, dx) && num(y, dy)) {
        if (std::isnan(dx) || std::isnan(dy))
            return 0;
        return dx < dy ? -1 : (dx > dy ? 1 : 0);
    }
    auto lower = [](std::string s) { return QString::fromStdString(s).toLower().toStdString(); };
    // Qt's lower-casing covers letters outside ASCII, so "ÉCOLE" and "école" tie. The results are
    // then compared byte by byte, which puts the integer 10 before the text "2".
    const std::string sx = lower(db::cell_text(x)), sy = lower(db::cell_text(y));
    return sx < sy ? -1 : (sx > sy ? 1 : 0);
}

Cell random_cell(std::mt19937& rng) {
    // The list pairs words that differ only in case, to make ties, and adds an empty text and
    // digits stored as text, which must not be treated as numbers.
    static const char* words[] = {"apple", "Apple", "banana", "Ünïcode", "ünïcode", "10",
                                  "2",     "",      "zebra",  "ÉCOLE",   "école"};
    // The values 4 and 5 both fall to the default, so about a third of the cells are text.
    switch (rng() % 6) {
        case 0:
            return Cell::null();
        case 1:
            // The cast comes before the subtraction because rng() is unsigned and 0 - 3 would
            // wrap. The range is -3 to 3, small enough to give many equal values.
            return Cell::integer(static_cast<std::int64_t>(rng() % 7) - 3);
        case 2: {
            int k = static_cast<int>(rng() % 8);
            // Apart from the NaN the values run from -1.5 to 1.5 in steps of 0.5, so some equal an
            // integer cell: k = 6 gives 1.0, which ties with the integer 1.
            return Cell::real(k == 0 ? std::nan("") : (k - 4) * 0.5);
        }
        case 3:
            return Cell::binary(rng() % 3);
        default:
            return Cell::text(words[rng() % std::size(words)]);
    }
}

TEST_F(GridTest, SortOrderMatchesStableSortWithTheComparison) {
    // Every run uses a new seed. It is printed and repeated in the failure messages, so a failing
    // run can be replayed by putting that number here.
    const unsigned seed = std::random_device{}();
    std::printf("grid sort seed: %u\n", seed);
    std::mt19937 rng(seed);
    for (int round = 0; round < 200; ++round) {
        const std::size_t cols = 1 + rng() % 3;
        // Zero is possible, so empty results are sorted too.
        const std::size_t nrows = rng() % 60;
        std::vector<std::vector<Cell>> rows;
        for (std::size_t i = 0; i < nrows; ++i) {
            std::vector<Cell> row;
            // About one row in five is cut to between 0 and cols - 1 cells, which exercises the
            // missing-cell rule.
            const std::size_t len = rng() % 5 == 0 ? rng() % cols : cols;  // some short rows
            for (std::size_t c = 0; c < len; ++c)
                row.push_back(random_cell(rng));
            rows.push_back(std::move(row));
        }
        ResultSet r = result_of(std::vector<std::string>(cols, "c"), rows);
        // When this equals cols every row lacks the cell, all comparisons tie and the order has to
        // stay as stored.
        const std::size_t col = rng() % (cols + 1);  // sometimes beyond the columns
        for (bool ascending : {true, false}) {
            std::vector<std::size_t> want(nrows);
            for (std::size_t i = 0; i < nrows; ++i)
                want[i] = i;
            // Descending flips the comparison, not the finished list, so equal rows keep storage
            // order in both directions. Reversing the ascending result would turn the ties round
            // as well.
            std::stable_sort(want.begin(), want.end(), [&](std::size_t a, std::size_t b) {
                int c = model_compare(r.rows[a], r.rows[b], col);
                return ascending ? c < 0 : c > 0;
            });
            ASSERT_EQ(db::views::row_order(r, col, ascending), want)
                << "seed " << seed << " round " << round << " column " << col
                << (ascending ? " asc" : " desc");
        }
        // The pair-wise comparison agrees with the model too (it is what callers may reuse).
        for (std::size_t i = 0; i + 1 < nrows; ++i) {
            ASSERT_EQ(db::views::compare_rows(r.rows[i], r.rows[i + 1], col),
                      model_compare(r.rows[i], r.rows[i + 1], col))
                << "seed " << seed;
        }
    }
}

TEST_F(GridTest, ToggleSortCyclesAndMixedValuesOrderAsDocumented) {
    ResultSet r = result_of({"v", "w"}, {{Cell::text("abc"), Cell::integer(1)},
                                         {Cell::integer(10), Cell::integer(2)},
                                         {Cell::null(), Cell::integer(3)},
                                         {Cell::integer(2), Cell::integer(4)},
                                         {Cell::text("ABC"), Cell::integer(5)},
                                         {}});
    ResultGrid g;
    g.reset_for_result(r, text);
    EXPECT_EQ(g.row_order(), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    g.toggle_sort(0, r);
    ASSERT_EQ(g.sort_column(), 0u);
    EXPECT_TRUE(g.sort_ascending());
    // Missing, null, then 2 before 10 (numbers), the texts by lower case keep storage order.
    EXPECT_EQ(g.row_order(), (std::vector<std::size_t>{5, 2, 3, 1, 0, 4}));
    // A second toggle of the same column turns it descending. The two texts tie and stay as 0, 4;
    // then come 10, 2, null and, last, the row without cells.
    g.toggle_sort(0, r);
    EXPECT_FALSE(g.sort_ascending());
    EXPECT_EQ(g.row_order(), (std::vector<std::size_t>{0, 4, 1, 3, 2, 5}));
    // Another column starts ascending again and does not inherit the descending direction of the
    // previous one.
    g.toggle_sort(1, r);
    EXPECT_EQ(g.sort_column(), 1u);
    EXPECT_TRUE(g.sort_ascending());
    EXPECT_EQ(g.row_order(), (std::vector<std::size_t>{5, 0, 1, 2, 3, 4}));
    // A new result keeps the sort and applies it; a column beyond the new ones is storage order.
    ResultSet narrow = result_of({"only"}, {{Cell::integer(3)}, {Cell::integer(1)}});
    g.reset_for_result(narrow, text);
    EXPECT_EQ(g.sort_column(), 1u);
    EXPECT_EQ(g.row_order(), (std::vector<std::size_t>{0, 1}));
}

// Column under x by walking the edges, as a person would measure them on screen: the columns
// start right of the row numbers and pass under them.
std::optional<std::size_t> model_column(const ResultGrid& g, double x) {
    const Rect& r = g.rect();
    if (x < r.x0 + g.row_number_width() || x > r.x1)
        return std::nullopt;
    double left = r.x0 + g.row_number_width() - g.scroll_x_offset();
    for (std::size_t c = 0; c < g.column_widths().size(); ++c) {
        if (x >= left && x < left + g.column_widths()[c])
            return c;
        left += g.column_widths()[c];
    }
    return std::nullopt;
}

TEST_F(GridTest, HeaderAndRowHitsMatchTheEdges) {
    ResultSet r = large_result(40, 12);
    ResultGrid g;
    g.update_metrics(text);
    // The rectangle starts away from the origin, so a hit test that forgot to subtract its left or
    // top edge would fail.
    g.set_rect({100, 50, 700, 450});
    g.reset_for_result(r, text);
    const double hh = g.header_height(), rh = g.row_height();
    // No scroll, an offset that is not a whole pixel, and one far past the end, which is held at
    // the largest scroll.
    for (double sx : {0.0, 37.5, 1e9}) {
        // scroll_x moves by a difference, so going back to zero first makes the next call set an
        // absolute offset.
        g.scroll_x(-1e12);
        g.scroll_x(sx);
        // The walk starts and ends 10 pixels outside the grid, and its fractional step also tests
        // points between whole pixels.
        for (double x = 90; x <= 710; x += 3.25) {
            EXPECT_EQ(g.header_column_at({x, 50}), model_column(g, x)) << x;
            EXPECT_EQ(g.header_column_at({x, 50 + hh - 0.01}), model_column(g, x)) << x;
        }
        EXPECT_EQ(g.header_column_at({300, 49.99}), std::nullopt);
        EXPECT_EQ(g.header_column_at({300, 50 + hh}), std::nullopt);  // the band's bottom is out
    }
    struct Case {
        Point p;
        std::optional<std::size_t> want;
    };
    const std::size_t visible = g.visible_rows();
    ASSERT_GT(visible, 3u);
    // Rows are counted from the bottom of the header: 2.5 row heights further down is the middle
    // of the third row, index 2. The header band and the space below the last whole row belong to
    // no row.
    const Case cases[] = {
        {{300, 50 + hh}, 0},
        {{300, 50 + hh + rh * 2.5}, 2},
        {{700, 50 + hh + 1}, 0},  // the right edge itself counts
        {{700.5, 50 + hh + 1}, {}},
        {{99.5, 50 + hh + 1}, {}},
        {{300, 50 + hh - 0.5}, {}},                                // the header
        {{300, 50 + hh + rh * static_cast<double>(visible)}, {}},  // below the visible rows
    };
    for (const Case& c : cases) {
        EXPECT_EQ(g.hover_at(c.p), c.want) << c.p.x << "," << c.p.y;
        // hover_at also stores what it found, and a miss clears the stored row instead of leaving
        // the old one highlighted.
        EXPECT_EQ(g.hovered_row(), c.want);
    }
    g.scroll_rows(5, r.rows.size());
    // The index counts from the start of the order, not from the top of the view, so after five
    // rows of scrolling the top row is 5.
    EXPECT_EQ(g.hover_at({300, 50 + hh + 1}), 5u);
}

// The row numbers: wide enough for the last row's number, hit by position as shown, never a
// cell; the first column starts at their edge and scrolls under them.
TEST_F(GridTest, RowNumbersSitLeftOfTheColumnsAndHitTheirRow) {
    ResultSet r = large_result(1000, 12);
    ResultGrid g;
    g.update_metrics(text);
    g.set_rect({100, 50, 700, 450});
    g.reset_for_result(r, text);
    const double w = g.row_number_width();
    EXPECT_GE(w, text.measure("1000", 12).width + 8);
    EXPECT_LT(w, 80) << "narrow";
    ResultSet few = large_result(9, 12);
    ResultGrid small;
    small.update_metrics(text);
    small.set_rect({100, 50, 700, 450});
    small.reset_for_result(few, text);
    EXPECT_LT(small.row_number_width(), w) << "one digit needs less room";
    // A page far down a table counts on from its first row: the column fits "1000009".
    small.set_row_number_base(1'000'000);
    EXPECT_GE(small.row_number_width(), text.measure("1000009", 12).width + 8);
    const double hh = g.header_height(), rh = g.row_height();
    struct Case {
        Point p;
        std::optional<std::size_t> number;  // row_number_at
        std::optional<GridCell> cell;       // cell_at
    };
    const double y2 = 50 + hh + rh * 2.5;
    const Case cases[] = {
        {{100, y2}, 2, {}},   {{100 + w - 0.01, y2}, 2, {}},  {{100 + w, y2}, {}, GridCell{2, 0}},
        {{99.9, y2}, {}, {}}, {{110, 50 + hh - 0.5}, {}, {}},  // the header's corner
        {{110, 450}, {}, {}},                                  // the grid's bottom edge
    };
    for (const Case& c : cases) {
        EXPECT_EQ(g.row_number_at(c.p), c.number) << c.p.x << "," << c.p.y;
        EXPECT_EQ(g.cell_at(c.p), c.cell) << c.p.x << "," << c.p.y;
    }
    EXPECT_EQ(g.header_column_at({100 + w / 2, 55}), std::nullopt);
    EXPECT_DOUBLE_EQ(g.cell_rect({0, 0}).x0, 100 + w);
    g.scroll_rows(10, r.rows.size());
    EXPECT_EQ(g.row_number_at({110, 50 + hh + 1}), 10u);
    // Scrolled right, a column partly under the numbers is hit only right of them, and revealing
    // it brings its left edge back to theirs.
    g.scroll_x(30);
    EXPECT_EQ(g.row_number_at({100 + w - 1, 50 + hh + 1}), 10u);
    EXPECT_EQ(g.cell_at({100 + w + 1, 50 + hh + 1}), (GridCell{10, 0}));
    g.reveal({10, 0}, r.rows.size());
    EXPECT_DOUBLE_EQ(g.scroll_x_offset(), 0);
    EXPECT_DOUBLE_EQ(g.cell_rect({10, 0}).x0, 100 + w);
}

TEST_F(GridTest, ScrollingReachesTheLastRowAndColumnOfALargeResult) {
    ResultSet r = large_result(1000, 50);
    ResultGrid g;
    g.update_metrics(text);
    g.set_rect({0, 0, 1000, 600});
    g.reset_for_result(r, text);
    const std::size_t visible = g.visible_rows();
    g.scroll_rows(1 << 30, r.rows.size());
    EXPECT_EQ(g.first_row(), 1000 - visible);
    g.scroll_rows(-5, r.rows.size());
    EXPECT_EQ(g.first_row(), 995 - visible);
    g.scroll_rows(-(1LL << 40), r.rows.size());
    EXPECT_EQ(g.first_row(), 0u);
    g.scroll_rows(1 << 30, r.rows.size());
    g.scroll_x(1e12);
    EXPECT_DOUBLE_EQ(g.scroll_x_offset(), g.total_width() - (1000 - g.row_number_width()));
    // The last column ends exactly at the right edge and the last row is the bottom visible one.
    EXPECT_EQ(g.header_column_at({999.5, 1}), 49u);
    const double last_row_y =
        g.header_height() + g.row_height() * (static_cast<double>(visible) - 0.5);
    EXPECT_EQ(g.hover_at({500, last_row_y}), 999u);
    // Drawing the far corner stays inside the grid's rectangle.
    QImage image(1100, 700, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        velm_ui::Scene scene(painter);
        g.set_rect({50, 50, 1050, 650});
        g.draw(scene, text, velm_ui::theme::Theme::light(), r);
        scene.finish();
    }
    for (int x : {10, 1080})
        EXPECT_EQ(image.pixel(x, 300), QColor(Qt::black).rgb()) << x;
    EXPECT_NE(image.pixel(500, 300), QColor(Qt::black).rgb());
    g.scroll_x(-1e12);
    EXPECT_DOUBLE_EQ(g.scroll_x_offset(), 0);
}

TEST_F(GridTest, ScrollingClampsForSmallResults) {
    ResultGrid g;
    g.update_metrics(text);
    g.set_rect({0, 0, 400, g.header_height() + 4 * g.row_height() + 1});
    ASSERT_EQ(g.visible_rows(), 4u);
    ResultSet exact = large_result(4, 2);
    g.reset_for_result(exact, text);
    g.scroll_rows(3, exact.rows.size());
    EXPECT_EQ(g.first_row(), 0u);  // as many rows as visible: nothing to scroll
    ResultSet seven = large_result(7, 2);
    g.reset_for_result(seven, text);
    g.scroll_rows(100, seven.rows.size());
    EXPECT_EQ(g.first_row(), 3u);
    // A result that shrank leaves the first row until the next scroll clamps it.
    g.scroll_rows(0, exact.rows.size());
    EXPECT_EQ(g.first_row(), 0u);
    // A grid narrower than its columns by at most half a pixel has practically no room to move.
    g.set_rect({0, 0, g.row_number_width() + g.total_width() - 0.5, 300});
    EXPECT_LE(g.max_scroll_x(), 0.5);
    g.scroll_x(std::nan(""));
    EXPECT_DOUBLE_EQ(g.scroll_x_offset(), 0);
}

TEST_F(GridTest, WheelScrollsRowsOrColumnsInsideTheGridOnly) {
    ResultSet r = large_result(200, 30);
    ResultGrid g;
    g.update_metrics(text);
    g.set_rect({0, 0, 600, 400});
    g.reset_for_result(r, text);
    using Unit = velm_ui::event::WheelEvent::Unit;
    struct Case {
        Unit unit;
        double dx, dy;
        bool shift;
        Point at;
        std::size_t want_first;
        double want_scroll_x;
        bool taken;
    };
    // A wheel line is 24 pixels and moves three rows, so a row takes 8 pixels and 10 pixels give
    // 1.25 rows. Sideways a line moves 40 pixels: half a line gives 20, and Shift turns 24
    // vertical pixels into 40 horizontal ones. The right edge is outside for the wheel, although
    // hovering counts it as inside.
    const Case cases[] = {
        {Unit::Pixels, 0, 24, false, {10, 10}, 3, 0, true},  // one line: three rows
        {Unit::Pixels, 0, 24, true, {10, 10}, 0, 40, true},  // Shift: 40 pixels sideways only
        {Unit::Lines, 0, 2, false, {10, 10}, 6, 0, true},
        {Unit::Lines, 0.5, 0, false, {10, 10}, 0, 20, true},   // horizontal lines are 40 pixels
        {Unit::Pixels, 15, 10, false, {10, 10}, 1, 15, true},  // 1.25 rows truncate to 1
        {Unit::Pixels, 0, 24, false, {600, 10}, 0, 0, false},  // the right edge is outside
        {Unit::Lines, 0, -2, false, {10, 10}, 0, 0, true},     // clamps at the top
    };
    for (const Case& c : cases) {
        // Brings both scroll positions back to zero, because the expected values are absolute and
        // not relative to the case before.
        g.reset_for_result(r, text);
        velm_ui::event::WheelEvent w;
        w.unit = c.unit;
        w.dx = c.dx;
        w.dy = c.dy;
        w.modifiers.shift = c.shift;
        EXPECT_EQ(g.scroll_by_wheel(w, c.at, r.rows.size()), c.taken);
        EXPECT_EQ(g.first_row(), c.want_first) << c.dy;
        EXPECT_DOUBLE_EQ(g.scroll_x_offset(), c.want_scroll_x) << c.dx;
    }
}

TEST_F(GridTest, SyncGenerationResetsOnlyWhenTheGenerationChanges) {
    ResultSet r = large_result(50, 3);
    std::optional<ResultSet> source = r;
    ResultGrid g;
    g.update_metrics(text);
    g.set_rect({0, 0, 300, 300});
    // The return value tells whether a reset took place; the first generation seen counts as a
    // change.
    EXPECT_TRUE(g.sync_generation(source, 1, text));
    g.scroll_rows(4, r.rows.size());
    EXPECT_FALSE(g.sync_generation(source, 1, text));
    EXPECT_EQ(g.first_row(), 4u);
    // The data is the same and only the number differs, yet the grid resets: the generation is
    // compared, not the content.
    EXPECT_TRUE(g.sync_generation(source, 2, text));
    EXPECT_EQ(g.first_row(), 0u);
    // Without a result there is nothing to lay out, so the answer is false, but the generation is
    // still recorded.
    EXPECT_FALSE(g.sync_generation(std::nullopt, 3, text));
    EXPECT_EQ(g.laid_out_generation(), 3u);
}

}  // namespace
