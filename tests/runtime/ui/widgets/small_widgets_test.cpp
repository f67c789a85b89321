// Status bubble timing, the navigator flap, the empty state and button painting.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <chrono>

#include "ui/widgets/button.h"
#include "ui/widgets/empty_state.h"
#include "ui/widgets/nav_split.h"
#include "ui/widgets/status_bubble.h"
#include "widget_driver.h"

namespace {

using namespace velm_test;
using namespace std::chrono_literals;
using velm_ui::status_bubble::StatusBubble;
using velm_ui::widget::nav_split::FlapState;
using velm_ui::widget::nav_split::LayoutMode;

TEST(StatusBubble, FadesInHoldsThenFadesOut) {
    StatusBubble b;
    // The instants below spell this default out as 1900 ms, so a changed duration has to be
    // carried into them.
    EXPECT_EQ(b.duration, 1s + 900'000'000ns);
    const auto t0 = velm_ui::status_bubble::Clock::now();
    EXPECT_EQ(b.alpha(t0), 0.0) << "hidden until poked";
    EXPECT_FALSE(b.needs_frame(t0));
    b.poke(t0);
    EXPECT_LT(b.alpha(t0 + 50ms), 1.0);
    EXPECT_EQ(b.alpha(t0 + 1s), 1.0);
    EXPECT_TRUE(b.needs_frame(t0 + 1s)) << "frames continue so the fade-out starts on time";
    // Halfway through the fade-out, which begins once the 1900 ms are over. The exact opacity is
    // left open, so the shape of the fade may change without breaking the test.
    const double mid = b.alpha(t0 + 1900ms + StatusBubble::k_fade_out / 2);
    EXPECT_GT(mid, 0.0);
    EXPECT_LT(mid, 1.0);
    const auto gone = t0 + 1900ms + StatusBubble::k_fade_out + 1ms;
    EXPECT_EQ(b.alpha(gone), 0.0);
    EXPECT_FALSE(b.needs_frame(gone));
    // A poke during the fade-out continues from the opacity it had, without a flash to zero.
    StatusBubble c;
    c.poke(t0);
    const auto fading = t0 + 1900ms + StatusBubble::k_fade_out / 2;
    const double before = c.alpha(fading);
    // The second poke and the next reading share one instant, so the opacity has had no time to
    // move and must match the earlier value within 0.02.
    c.poke(fading);
    EXPECT_NEAR(c.alpha(fading), before, 0.02);
}

TEST(StatusBubble, HoverKeepsItShownAndLeavingRestartsTheHold) {
    StatusBubble b;
    const auto t0 = velm_ui::status_bubble::Clock::now();
    b.set_hover(true, t0);  // pinned or pointer in the corner, never poked
    EXPECT_EQ(b.alpha(t0 + 10s), 1.0);
    EXPECT_FALSE(b.needs_frame(t0 + 10s)) << "a steady bubble asks for no frames";
    b.set_hover(false, t0 + 10s);
    // Leaving at 10 s starts a new hold. 11 s is one second into it, still fully shown; 13 s is
    // three seconds in, past both the 1.9 s hold and the fade-out.
    EXPECT_EQ(b.alpha(t0 + 11s), 1.0);
    EXPECT_EQ(b.alpha(t0 + 13s), 0.0);
}

TEST(StatusBubble, PillFitsItsText) {
    Driver d;
    const auto small = velm_ui::status_bubble::pill_size(d.text(), "ready", 11.5);
    const auto big = velm_ui::status_bubble::pill_size(d.text(), "No connection  ·  ready", 11.5);
    // Sizes are compared with each other and with the measured text, not with fixed numbers, so
    // the test does not depend on the installed font.
    EXPECT_GT(big.width, small.width);
    EXPECT_GT(small.height, d.text().measure("ready", 11.5).height);
}

TEST(FlapState, ReachesTargetsAndMapsEnds) {
    FlapState f;
    // Until open is assigned, the layout mode decides: shown when wide, hidden when narrow. An
    // assigned value then overrides the mode, as true does for narrow and false for wide.
    EXPECT_EQ(f.target(LayoutMode::Wide), 1.0);
    EXPECT_EQ(f.target(LayoutMode::Narrow), 0.0);
    f.open = true;
    EXPECT_EQ(f.target(LayoutMode::Narrow), 1.0);
    f.open = false;
    EXPECT_EQ(f.target(LayoutMode::Wide), 0.0);
    // Both ends have to map exactly, since a fully open or fully closed flap must leave no
    // remainder. The total 1000 is above the 820 threshold and 600 is below it.
    for (double a : {0.0, 1.0}) {
        f.amount = a;
        EXPECT_EQ(f.reveal(1000, 268, 820), a);
        EXPECT_EQ(f.slide(600, 268, 820), a);
    }
    // Starting at -1 lets the first reveal, which is 0, pass the comparison.
    double last = -1;
    for (double a = 0; a <= 1.0; a += 0.05) {
        f.amount = a;
        EXPECT_GE(f.reveal(1000, 268, 820), last) << "monotonic";
        last = f.reveal(1000, 268, 820);
    }
    // The flap is still set to closed, so it moves from 1 towards 0. The loop ends only on an
    // exact zero, and 200 steps of 1/60 s cap it at about 3.3 s if it never settles.
    f.amount = 1;
    for (int i = 0; i < 200 && f.amount != 0; ++i) {
        f.advance(LayoutMode::Wide, 1.0 / 60);
    }
    EXPECT_EQ(f.amount, 0.0) << "snaps to the target within 0.001";
    // The threshold itself counts as wide: 820 is wide, 819.9 is narrow.
    EXPECT_EQ(velm_ui::widget::nav_split::mode_for(820, 820), LayoutMode::Wide);
    EXPECT_EQ(velm_ui::widget::nav_split::mode_for(819.9, 820), LayoutMode::Narrow);
}

TEST(EmptyState, ActionActivatesByPointerKeyAndRequest) {
    Driver d;
    velm_ui::widget::empty_state::EmptyState s(
        "No connection yet",
        "Connect to a PostgreSQL, MySQL or SQLite database to browse its schema and run queries.",
        "New connection", "db.new-connection");
    s.apply_layout(velm_ui::Rect{0, 0, 400, 300});
    d.frame(s);
    const velm_ui::Rect button = s.action_rect();
    ASSERT_FALSE(button.is_empty());
    // The point (1, 1) is inside the widget but outside its button, so the press is not taken.
    EXPECT_FALSE(d.send(s, press(1, 1)));
    EXPECT_FALSE(s.activated());
    EXPECT_TRUE(d.send(s, press(button.center().x, button.center().y)));
    EXPECT_TRUE(s.take_activated());
    EXPECT_FALSE(s.activated());

    // The press on the button did not give the widget keyboard focus, so Enter is refused until
    // set_focused is called.
    EXPECT_FALSE(d.send(s, named(velm_ui::event::NamedKey::Enter))) << "not focused";
    s.set_focused(true);
    EXPECT_TRUE(d.send(s, named(velm_ui::event::NamedKey::Enter)));
    EXPECT_TRUE(s.take_activated());

    EXPECT_FALSE(s.perform_semantic_action("db.other", {}));
    EXPECT_TRUE(s.perform_semantic_action("db.new-connection", {}));
    EXPECT_TRUE(s.take_activated());

    const auto node = s.accessibility();
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->label, "No connection yet");
    ASSERT_EQ(node->children.size(), 1u);
    EXPECT_EQ(node->children[0].role, velm_ui::a11y::Role::Button);
    EXPECT_EQ(node->children[0].id, "db.new-connection");
    EXPECT_EQ(node->children[0].label, "New connection");
}

TEST(Button, StylesAndHoverPaintDifferently) {
    using velm_ui::widget::button::Button;
    using velm_ui::widget::button::ButtonStyle;
    Driver d;
    auto paint = [&](ButtonStyle style, bool hovered) {
        QImage img(120, 40, QImage::Format_ARGB32_Premultiplied);
        // A QImage created from a size has uninitialised pixels, so it is filled before painting.
        img.fill(Qt::white);
        QPainter p(&img);
        velm_ui::Scene scene(p);
        Button::paint(scene, d.text(), d.theme(), {2, 2, 118, 38}, "Run", style, hovered, 6, 12);
        scene.finish();
        p.end();
        // Pixel (10, 20) is at mid-height, 8 units inside the button's left edge, so it samples
        // the button and not the white around it.
        return img.pixel(10, 20);
    };
    const ButtonStyle styles[] = {ButtonStyle::Normal, ButtonStyle::Primary, ButtonStyle::Neutral,
                                  ButtonStyle::Danger};
    std::vector<QRgb> seen;
    for (ButtonStyle s : styles) {
        const QRgb plain = paint(s, false);
        EXPECT_NE(plain, paint(s, true)) << "hover shows";
        // Each style is compared with those before it, which covers all six pairs of the four
        // styles.
        for (QRgb other : seen) {
            EXPECT_NE(plain, other) << "styles are distinct";
        }
        seen.push_back(plain);
    }
}

}  // namespace
