// The shell's geometry and navigator state as pure functions: region rectangles across the
// breakpoint, the navigator list, tabs and toggle, the reveal animation and the toggle rule.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "app/shell_layout.h"
#include "app/shell_metrics.h"
#include "app/shell_navigator.h"

namespace db_client::app {
namespace {

using Clock = std::chrono::steady_clock;

void expect_rect(const Rect& r, double x0, double y0, double x1, double y1) {
    EXPECT_DOUBLE_EQ(r.x0, x0);
    EXPECT_DOUBLE_EQ(r.y0, y0);
    EXPECT_DOUBLE_EQ(r.x1, x1);
    EXPECT_DOUBLE_EQ(r.y1, y1);
}

TEST(ShellMetrics, TakeTheFloorsOrTheMeasuredText) {
    struct Case {
        double h13, h12, inset;
        ShellMetrics want;
    };
    const Case cases[] = {
        // Small fonts: every value at its floor.
        {10, 10, 8, {38, 40, 26, 26, 6}},
        // Typical font: header 2*8+16+12 = 44, toolbar 15+22 = 37 -> 40, strip 25 -> 26.
        {16, 15, 8, {44, 40, 26, 32, 6}},
        // Large text pushes all three bands.
        {30, 28, 10, {62, 50, 38, 50, 6}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compute_metrics(c.h13, c.h12, c.inset), c.want) << c.h13 << " " << c.h12;
    }
}

TEST(ShellLayout, RegionsAcrossTheBreakpoint) {
    // Wide windows dock the navigator and push the main area; narrow ones slide it over.
    {
        const ShellRegions r = layout_shell({0, 0, 1280, 800}, false, 1, 1, 3);
        expect_rect(r.navigator, 0, 0, 268, 800);
        expect_rect(r.main, 268, 0, 1280, 800);
        EXPECT_TRUE(r.scrim.is_empty());
    }
    {
        const ShellRegions r = layout_shell({0, 0, 820, 600}, false, 1, 1, 3);
        expect_rect(r.navigator, 0, 0, 268, 600);
        expect_rect(r.main, 268, 0, 820, 600);
        EXPECT_TRUE(r.scrim.is_empty());
    }
    {
        // Half revealed while docked: the main area follows the navigator's edge.
        const ShellRegions r = layout_shell({0, 0, 1000, 600}, false, 0.5, 0.8, 3);
        expect_rect(r.navigator, 0, 0, 134, 600);
        expect_rect(r.main, 134, 0, 1000, 600);
    }
    {
        // Narrow and closed: the navigator waits off the left edge, no scrim.
        const ShellRegions r = layout_shell({0, 0, 819, 600}, true, 0, 0, 3);
        expect_rect(r.main, 0, 0, 819, 600);
        expect_rect(r.navigator, -268, 0, 0, 600);
        EXPECT_TRUE(r.scrim.is_empty());
    }
    {
        // Narrow and sliding in: the scrim covers the window as soon as it shows at all.
        const ShellRegions r = layout_shell({0, 0, 819, 600}, true, 0.01, 0.25, 3);
        expect_rect(r.navigator, -201, 0, 67, 600);
        expect_rect(r.scrim, 0, 0, 819, 600);
    }
    {
        // Narrower than the navigator: it takes the whole width.
        const ShellRegions r = layout_shell({0, 0, 200, 400}, true, 1, 1, 0);
        expect_rect(r.navigator, 0, 0, 200, 400);
        expect_rect(r.scrim, 0, 0, 200, 400);
    }
}

TEST(ShellLayout, SchemaAreaFollowsTheConnectionList) {
    struct Case {
        std::size_t connections;
        double top;
    };
    // Header 32, rows 44 each (or the 52-pixel hint), button 30, gap 16.
    const Case cases[] = {{0, 130}, {1, 122}, {3, 210}};
    for (const Case& c : cases) {
        const ShellRegions r = layout_shell({0, 0, 1280, 800}, false, 1, 1, c.connections);
        expect_rect(r.schema_area, 0, c.top, 268, 800);
    }
    // A very short window still starts the schema area below the button (it is then empty).
    const ShellRegions short_window = layout_shell({0, 0, 1280, 90}, false, 1, 1, 3);
    EXPECT_DOUBLE_EQ(short_window.schema_area.y0, 210);
    EXPECT_TRUE(short_window.schema_area.is_empty());
}

TEST(ShellLayout, NavigatorRowsButtonsAndDots) {
    const Rect nav{0, 0, 268, 800};
    expect_rect(connection_row_rect(nav, 0), 8, 32, 260, 72);
    expect_rect(connection_row_rect(nav, 2), 8, 120, 260, 160);
    const Rect row = connection_row_rect(nav, 1);
    expect_rect(remove_button_rect(row), 234, 80, 254, 100);
    EXPECT_EQ(status_dot_center(row), (Point{248, 88}));
    expect_rect(new_connection_rect(nav, 0), 8, 84, 260, 114);
    expect_rect(new_connection_rect(nav, 2), 8, 120, 260, 150);
    // A sliding navigator moves its rows with it.
    expect_rect(connection_row_rect({-100, 0, 168, 800}, 0), -92, 32, 160, 72);
}

TEST(ShellLayout, TabsStartAfterTheToggleWhenItShows) {
    const ShellMetrics m;  // header 38, toggle 26
    const std::array<double, 3> widths{40, 30, 60};
    const std::vector<TabRect> plain = tab_rects({268, 0, 1280, 800}, m, false, widths);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0].tab, db::ResultTab::Query);
    EXPECT_EQ(plain[2].tab, db::ResultTab::Structure);
    expect_rect(plain[0].rect, 276, 6, 344, 32);
    expect_rect(plain[1].rect, 348, 6, 406, 32);
    expect_rect(plain[2].rect, 410, 6, 498, 32);
    const std::vector<TabRect> shifted = tab_rects({0, 0, 800, 600}, m, true, widths);
    expect_rect(shifted[0].rect, 48, 6, 116, 32);
    expect_rect(toggle_rect({0, 0, 800, 600}, m), 10, 6, 36, 32);
}

TEST(ShellLayout, ToggleShowsWhenNarrowOrNotFullyDocked) {
    EXPECT_TRUE(toggle_shown(true, 1));
    EXPECT_TRUE(toggle_shown(true, 0));
    EXPECT_TRUE(toggle_shown(false, 0.998));
    EXPECT_FALSE(toggle_shown(false, 0.999));
    EXPECT_FALSE(toggle_shown(false, 1));
}

TEST(ShellLayout, ScrimAlphaIsTruncatedAndCapped) {
    struct Case {
        double reveal;
        int alpha;
    };
    const Case cases[] = {{0, 0}, {0.004, 0}, {0.5, 64}, {0.999, 127}, {1, 128}, {-1, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(scrim_alpha(c.reveal), c.alpha) << c.reveal;
    }
}

TEST(ShellNavigator, FirstLayoutJumpsThenLaterOnesAnimate) {
    const Clock::time_point t0 = Clock::now();
    Navigator nav(t0);
    nav.set_launch_state(false);
    // A wide first layout: the explicit closed state wins and nothing animates.
    nav.update(1280, t0 + std::chrono::seconds(5));
    EXPECT_DOUBLE_EQ(nav.flap().amount, 0);
    EXPECT_FALSE(nav.animating());

    Navigator fresh(t0);
    fresh.update(1280, t0);
    EXPECT_DOUBLE_EQ(fresh.flap().amount, 1);
    fresh.toggle(false);  // unset and seen -> closed
    ASSERT_TRUE(fresh.flap().open.has_value());
    EXPECT_FALSE(*fresh.flap().open);
    fresh.update(1280, t0 + std::chrono::milliseconds(50));
    const double k = std::exp(-14 * 0.05);
    EXPECT_NEAR(fresh.flap().amount, k, 1e-9);
    EXPECT_TRUE(fresh.animating());
    // A long pause counts as 0.1 s, not as a jump to the end.
    fresh.update(1280, t0 + std::chrono::seconds(10));
    EXPECT_NEAR(fresh.flap().amount, k * std::exp(-1.4), 1e-9);
    for (int i = 0; i < 60; ++i) {
        fresh.update(1280, t0 + std::chrono::seconds(10) + std::chrono::milliseconds(16 * (i + 1)));
    }
    EXPECT_DOUBLE_EQ(fresh.flap().amount, 0);  // snapped onto the target
    EXPECT_FALSE(fresh.animating());
}

TEST(ShellNavigator, CrossingTheBreakpointForgetsTheExplicitState) {
    const Clock::time_point t0 = Clock::now();
    Navigator nav(t0);
    nav.set_launch_state(true);
    nav.update(1280, t0);
    EXPECT_FALSE(nav.narrow());
    nav.update(819, t0 + std::chrono::milliseconds(16));
    EXPECT_TRUE(nav.narrow());
    EXPECT_FALSE(nav.flap().open.has_value());
    EXPECT_DOUBLE_EQ(nav.target(), 0);
    EXPECT_FALSE(nav.accepts_presses());
    nav.toggle(true);  // unset, narrow -> open
    EXPECT_TRUE(nav.effective_open());
    EXPECT_TRUE(nav.accepts_presses());
    nav.update(820, t0 + std::chrono::milliseconds(32));
    EXPECT_FALSE(nav.narrow());
    EXPECT_FALSE(nav.flap().open.has_value());
    EXPECT_DOUBLE_EQ(nav.target(), 1);
    EXPECT_TRUE(nav.effective_open());
}

TEST(ShellNavigator, ToggleInvertsOrOpposesWhatIsSeen) {
    struct Case {
        std::optional<bool> open;
        bool narrow;
        bool want;
    };
    const Case cases[] = {
        {std::nullopt, false, false},  // docked and shown -> closed
        {std::nullopt, true, true},    // narrow default is hidden -> open
        {true, false, false},         {false, false, true},
        {true, true, false},          {false, true, true},
    };
    for (const Case& c : cases) {
        Navigator nav;
        nav.flap().open = c.open;
        nav.toggle(c.narrow);
        ASSERT_TRUE(nav.flap().open.has_value());
        EXPECT_EQ(*nav.flap().open, c.want);
    }
}

}  // namespace
}  // namespace db_client::app
