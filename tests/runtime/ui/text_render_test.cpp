/*
 * Checks text measuring, wrapping, eliding and drawing by comparing measured boxes with each other
 * and with painted pixels. The drawing tests paint on a white QImage through a Scene and then scan
 * it, either for ink outside the expected box or for the darkest value. Many comparisons allow
 * some slack instead of naming exact sizes, because glyph shapes depend on the fonts present.
 */
#include "ui/text_render.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "ui/scene.h"

namespace velm_ui::text_render {
namespace {

TEST(TextRenderer, MeasureGrowsWithTextAndSize) {
    TextRenderer t;
    TextMetrics a = t.measure("Ag", 13);
    TextMetrics b = t.measure("AgAg", 13);
    TextMetrics c = t.measure("Ag", 26);
    EXPECT_GT(a.width, 0);
    EXPECT_GT(a.height, 13 * 0.9);
    EXPECT_LT(a.height, 13 * 1.8);
    // The half pixel leaves room for kerning between the g and the second A; the height gets more
    // slack for rounding.
    EXPECT_NEAR(b.width, 2 * a.width, 0.5);
    EXPECT_NEAR(c.height, 2 * a.height, 1.5);
    EXPECT_EQ(t.measure("", 13).width, 0);
    // Cached answers are the same answers.
    EXPECT_EQ(t.measure("Ag", 13).width, a.width);
}

TEST(TextRenderer, FractionalSizesDiffer) {
    TextRenderer t;
    // Sizes cut to whole numbers would make both widths equal and fail the strict comparison.
    EXPECT_LT(t.measure("Connection", 10).width, t.measure("Connection", 10.5).width);
}

TEST(TextRenderer, MaxWidthWrapsAndBounds) {
    TextRenderer t;
    const std::string text = "The password is kept in memory for this session only.";
    TextMetrics one = t.measure(text, 12);
    TextMetrics wrapped = t.measure(text, 12, 120);
    EXPECT_LE(wrapped.width, 120);
    // More than one and a half line heights means that a second line was made.
    EXPECT_GT(wrapped.height, one.height * 1.5);
    EXPECT_EQ(t.measure("short", 12, 500).height, t.measure("short", 12).height);
}

struct ElideCase {
    const char* text;
    double width;
    // False also allows an empty result, for widths too small even for the ellipsis.
    bool unchanged;
};

class Elide : public ::testing::TestWithParam<ElideCase> {};

TEST_P(Elide, FitsTheBudget) {
    TextRenderer t;
    const ElideCase& c = GetParam();
    std::string e = t.elide_to_width(c.text, 13, c.width);
    EXPECT_LE(t.measure(e, 13).width, c.width);
    if (c.unchanged) {
        EXPECT_EQ(e, c.text);
    } else if (!e.empty()) {
        EXPECT_NE(e, c.text);
        EXPECT_NE(e.find("\u2026"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Elide,
                         ::testing::Values(ElideCase{"music_store.sqlite", 1000, true},
                                           ElideCase{"music_store.sqlite", 60, false},
                                           ElideCase{"music_store.sqlite", 2, false},
                                           ElideCase{"", 10, true},
                                           ElideCase{"\u25b6  Run \u2318\u21b5", 20, false}));

TEST(TextRenderer, SymbolsHaveGlyphsAndDrawInsideTheMeasuredBox) {
    TextRenderer t;
    for (const char* s : {"\u25b6", "\u25be", "\u25b8", "\u25eb", "\u25a6", "\u2318", "\u21b5",
                          "\u2715", "\u00ab", "\u00bb"}) {
        EXPECT_GT(t.measure(s, 14).width, 2) << s;
    }
    QImage img(200, 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    TextMetrics m = t.measure("Query \u25b6", 16);
    {
        // The inner scope ends the painter, so all drawing is in the image before its pixels are
        // read.
        QPainter p(&img);
        Scene s(p);
        t.draw_text(s, "Query \u25b6", {10, 10}, paint::Color::black(), 16);
    }
    int inside = 0, outside = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            // Light pixels are background; on a black and white image the red channel is enough.
            if (img.pixelColor(x, y).red() > 128)
                continue;
            // The text starts at (10, 10); one pixel of slack on each side allows for smoothed
            // edges.
            bool in = x >= 9 && x <= 10 + m.width + 1 && y >= 9 && y <= 10 + m.height + 1;
            (in ? inside : outside)++;
        }
    }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
}

TEST(TextRenderer, LineBreaksDrawLinesWithinTheMeasuredBox) {
    TextRenderer t;
    TextMetrics m = t.measure("first line\nsecond", 14);
    EXPECT_GT(m.height, 1.8 * t.measure("first line", 14).height);
    QImage img(200, 80, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        Scene s(p);
        t.draw_text(s, "first line\nsecond", {0, 0}, paint::Color::black(), 14);
    }
    int top = 0, bottom = 0, beyond = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (img.pixelColor(x, y).red() > 128)
                continue;
            // Ink within the box is split at half height, so both lines must leave marks in their
            // own half.
            if (y > m.height + 1 || x > m.width + 1)
                ++beyond;
            else
                (y < m.height / 2 ? top : bottom)++;
        }
    }
    EXPECT_GT(top, 10);
    EXPECT_GT(bottom, 10);
    EXPECT_EQ(beyond, 0);
}

TEST(TextRenderer, TranslucentTextBlendsOnce) {
    TextRenderer t;
    auto darkest = [&](paint::Color c) {
        QImage img(120, 30, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            Scene s(p);
            t.draw_text(s, "Il||", {4, 4}, c, 20);
        }
        int d = 255;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                d = std::min(d, img.pixelColor(x, y).red());
        return d;
    };
    EXPECT_LT(darkest(paint::Color::black()), 20);
    // Black at alpha 128 over white gives about 127. Overlapping strokes blended twice would come
    // to about 63, well outside the tolerance of 20.
    EXPECT_NEAR(darkest(paint::with_alpha(paint::Color::black(), 128)), 127, 20);
}

TEST(TextRenderer, DrawWithMaxWidthElides) {
    TextRenderer t;
    QImage img(300, 30, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        Scene s(p);
        t.draw_text(s, "a rather long connection name that does not fit", {0, 0},
                    paint::Color::black(), 13, 80);
    }
    for (int y = 0; y < img.height(); ++y) {
        // The scan starts two pixels past the 80 allowed, and ASSERT stops at the first dark pixel
        // instead of reporting each one.
        for (int x = 82; x < img.width(); ++x) {
            ASSERT_GT(img.pixelColor(x, y).red(), 128) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace velm_ui::text_render
