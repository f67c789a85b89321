/*
 * Paints small scenes into images and reads pixels back to check blending, clipping, outlines and
 * the ground colour. The painter and scene live in an inner block because the scene closes its
 * open layers when destroyed, and the painting must be over before pixels are read. Blended
 * results are compared with a small tolerance, since rounding may shift a channel. The theme test
 * at the end paints nothing and compares colours directly.
 */
#include "ui/scene.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "ui/theme.h"

namespace velm_ui {
namespace {

// Sizes are in logical units: 40 by 20 at scale 2 allocates 80 by 40 pixels, and the device pixel
// ratio lets the painter keep using logical coordinates. The white fill gives blends a known base
// of 255 in each channel.
QImage blank(int w, int h, double dpr = 1.0) {
    QImage img(static_cast<int>(w * dpr), static_cast<int>(h * dpr),
               QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::white);
    return img;
}

struct LayerCase {
    double dpr;
};

class LayerOpacity : public ::testing::TestWithParam<LayerCase> {};

// Two overlapping red squares in a half-opacity layer: the overlap must look exactly like the
// rest of the group (one blend), not darker (two blends).
TEST_P(LayerOpacity, GroupBlendsOnce) {
    const double dpr = GetParam().dpr;
    QImage img = blank(40, 20, dpr);
    {
        QPainter p(&img);
        Scene s(p);
        s.push_layer({0, 0, 40, 20}, 0.5);
        s.fill_rect({0, 0, 20, 20}, paint::Color::hex(0xff0000));
        s.fill_rect({10, 0, 30, 20}, paint::Color::hex(0xff0000));
        s.pop_layer();
    }
    auto at = [&](int x, int y) {
        // pixelColor wants device pixels, so logical (5, 10) reads pixel (10, 20) at scale 2.
        return img.pixelColor(static_cast<int>(x * dpr), static_cast<int>(y * dpr));
    };
    QColor alone = at(5, 10), overlap = at(15, 10), outside = at(35, 10);
    EXPECT_EQ(alone, overlap);
    EXPECT_NEAR(alone.red(), 255, 1);
    // Half-opaque red over white leaves green at about 128; a second blend in the overlap would
    // take it to about 64.
    EXPECT_NEAR(alone.green(), 128, 2);
    EXPECT_EQ(outside, QColor(Qt::white));
}

INSTANTIATE_TEST_SUITE_P(Scales, LayerOpacity, ::testing::Values(LayerCase{1.0}, LayerCase{2.0}));

TEST(Scene, ClipLayerCutsShapesAndRestores) {
    QImage img = blank(40, 20);
    {
        QPainter p(&img);
        Scene s(p);
        s.push_layer({0, 0, 10, 20});
        s.fill_rect({0, 0, 40, 20}, paint::Color::black());
        s.pop_layer();
        // Lies wholly outside the popped layer's clip, so it appears only if the pop restored the
        // full drawing area.
        s.fill_rect({30, 0, 40, 20}, paint::Color::hex(0x0000ff));
    }
    EXPECT_EQ(img.pixelColor(5, 5), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(20, 5), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(35, 5), QColor(Qt::blue));
}

TEST(Scene, NestedLayersMultiplyOpacityAndUnbalancedPopIsIgnored) {
    QImage img = blank(20, 20);
    {
        QPainter p(&img);
        Scene s(p);
        s.pop_layer();  // nothing open: ignored
        s.push_layer({0, 0, 20, 20}, 0.5);
        s.push_layer({0, 0, 10, 20}, 0.5);
        s.fill_rect({0, 0, 20, 20}, paint::Color::black());
        // Two pushes give two, so the stray pop above did not take the depth below zero.
        EXPECT_EQ(s.layer_depth(), 2);
        // finish() (through the destructor) closes both layers.
    }
    EXPECT_NEAR(img.pixelColor(5, 5).red(), 191, 2);  // 1 - 0.25 of white
    // The fill covers this point, but the inner layer ends at x = 10 and clips it away.
    EXPECT_EQ(img.pixelColor(15, 5), QColor(Qt::white));
}

TEST(Scene, ShapesLandInsideTheirRects) {
    QImage img = blank(60, 30);
    {
        QPainter p(&img);
        Scene s(p);
        s.fill_rounded_rect({0, 0, 30, 30}, 6, paint::Color::black());
        s.fill_circle({45, 15}, 5, paint::Color::black());
        s.line({0, 29}, {10, 29}, 2, paint::Color::hex(0xff0000));
    }
    EXPECT_EQ(img.pixelColor(15, 15), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::white));  // rounded corner stays clear
    EXPECT_EQ(img.pixelColor(45, 15), QColor(Qt::black));
    // The circle's centre is at y 15 with radius 5, so it ends at y 20 and this point stays clear.
    EXPECT_EQ(img.pixelColor(45, 25), QColor(Qt::white));
}

// Small outlines are stroked once into a bitmap and blitted; the result must match a direct
// stroke at any sub-pixel phase, scale and inside an opacity layer's buffer.
TEST(Scene, CachedOutlinesMatchDirectStrokes) {
    for (double dpr : {1.0, 2.0}) {
        for (double phase : {0.0, 0.25, 0.5, 0.7}) {
            QImage a = blank(120, 60, dpr), b = blank(120, 60, dpr);
            // The width of 90.5 puts the left and right edges at different sub-pixel positions: at
            // phase 0 the left edge meets a pixel boundary and the right one falls in the middle
            // of a pixel.
            const Rect r{10 + phase, 8 + phase, 100.5 + phase, 41 + phase};
            {
                QPainter p(&a);
                Scene s(p);
                s.stroke_rounded_rect(r, 6, 1.5, paint::Color::hex(0x204080));
            }
            {
                QPainter p(&b);
                // The reference is an ordinary antialiased stroke with the same corners, width and
                // colour.
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(QPen(QColor(0x20, 0x40, 0x80), 1.5));
                p.drawRoundedRect(QRectF(r.x0, r.y0, r.width(), r.height()), 6, 6);
            }
            // The largest single difference is kept rather than an average, so one misplaced pixel
            // cannot be hidden by the many that match.
            int worst = 0;
            for (int y = 0; y < a.height(); ++y) {
                for (int x = 0; x < a.width(); ++x) {
                    QColor ca = a.pixelColor(x, y), cb = b.pixelColor(x, y);
                    worst = std::max({worst, std::abs(ca.red() - cb.red()),
                                      std::abs(ca.green() - cb.green()),
                                      std::abs(ca.blue() - cb.blue())});
                }
            }
            // Forty of 255 leaves room for slightly different edge coverage, while a missing
            // stroke would be off by up to 255 - 32 = 223 in red.
            EXPECT_LE(worst, 40) << "dpr " << dpr << " phase " << phase;
        }
    }
}

// The ground is skipped only when an opaque fill hides it; anything else is drawn over it.
TEST(Scene, GroundLiesUnderEverythingThatDoesNotHideIt) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*draw)(Scene&);
        QColor at_5_5;
    };
    const Case cases[] = {
        {"nothing drawn", [](Scene&) {}, QColor(Qt::white)},
        {"small rect",
         [](Scene& s) {
             // Opaque, but it does not reach the sampled point, so the ground has to be there.
             s.fill_rect({10, 10, 20, 20}, paint::Color::black());
         },
         QColor(Qt::white)},
        {"translucent cover",
         [](Scene& s) {
             // Alpha 128 lets 127 of 255 of the white ground through, which gives the expected
             // grey.
             s.fill_rect({0, 0, 40, 20}, paint::with_alpha(paint::Color::black(), 128));
         },
         QColor(127, 127, 127)},
        {"opaque cover",
         [](Scene& s) {
             s.fill_rect({0, 0, 40, 20}, paint::Color::hex(0x00ff00));
         },
         QColor(0, 255, 0)},
        {"layer first",
         [](Scene& s) {
             // The fill is opaque and covers everything, but its layer is at half opacity, so the
             // ground must already lie beneath the layer.
             s.push_layer({0, 0, 40, 20}, 0.5);
             s.fill_rect({0, 0, 40, 20}, paint::Color::black());
             s.pop_layer();
         },
         QColor(127, 127, 127)},
    };
    for (const Case& c : cases) {
        QImage img = blank(40, 20);
        // Blue differs from each expected colour, so a ground that was wrongly skipped is visible
        // in the sampled pixel.
        img.fill(Qt::blue);  // last frame's pixels
        {
            QPainter p(&img);
            Scene s(p);
            s.set_ground({0, 0, 40, 20}, paint::Color::white());
            c.draw(s);
        }
        QColor got = img.pixelColor(5, 5);
        EXPECT_NEAR(got.red(), c.at_5_5.red(), 2) << c.name;
        EXPECT_NEAR(got.green(), c.at_5_5.green(), 2) << c.name;
        EXPECT_NEAR(got.blue(), c.at_5_5.blue(), 2) << c.name;
    }
}

TEST(Theme, VariantsKeepRolesDistinctAndOnSurfaceContrasts) {
    for (const theme::Theme& t : {theme::Theme::light(), theme::Theme::dark()}) {
        // Fields sit on raised cards or the ground, so `field` only has to differ from
        // `surface`; every other role must be told apart from every other.
        const paint::Color roles[] = {
            t.text,           t.text_muted,      t.border,          t.surface,
            t.surface_raised, t.control,         t.control_hover,   t.control_secondary,
            t.focus,          t.colors.accent_a, t.colors.accent_b, t.colors.accent_c,
            t.colors.accent_d};
        for (std::size_t i = 0; i < std::size(roles); ++i) {
            // Starting at i + 1 compares each pair once and no colour with itself.
            for (std::size_t j = i + 1; j < std::size(roles); ++j) {
                EXPECT_NE(roles[i], roles[j]) << i << " vs " << j;
            }
        }
        EXPECT_NE(t.field, t.surface);
        // The control colour must be dark enough to call for light text in both variants, while
        // the near-white surface below calls for dark text.
        EXPECT_EQ(t.colors.on_surface(t.control), t.colors.text_on_dark);
        EXPECT_EQ(t.colors.on_surface(paint::Color::hex(0xf0f0f0)), t.colors.text_on_light);
    }
    EXPECT_NE(theme::Theme::light().surface, theme::Theme::dark().surface);
    EXPECT_EQ(paint::with_alpha(paint::Color::black(), 60).a(), 60);
    // Alpha above the range is clamped to 255; cut down to one byte, 999 would become 231.
    EXPECT_EQ(paint::with_alpha(paint::Color::black(), 999).a(), 255);
}

}  // namespace
}  // namespace velm_ui
