// The Query tab headless: the editor height rule with its clamps, the divider's drag, keys,
// accessibility and requests, the height menu and the snippets menu.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>

#include "app/query_tab.h"
#include "engines/sample.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"

namespace db_client::app {
namespace {

using velm_ui::Point;
using velm_ui::Rect;
using Request = QueryDivider::Request;

// An exact binary fraction (16 + 7/8), so sums such as 40 + 2 * k_line carry no rounding error
// into the comparisons.
constexpr double k_line = 16.875;  // 1.25 x the 13.5-pixel editor font

TEST(EditorHeightTest, AutomaticAndManualHeightsAreClampedToTheRoom) {
    struct Case {
        const char* what;
        // An empty manual height selects the automatic rule; a value, even 0, selects the manual
        // one.
        std::optional<double> manual;
        double content, available, want;
    };
    // Three lines are 50.625 and two are 33.75, so a content of 40 gives 73.75, while empty
    // content gives 33.75 and is raised to 50.625. The room wins over the minimum: with a room of
    // 30 the height is 30, and with a room of 0 it is 0.
    const Case cases[] = {
        {"automatic: content and two lines", std::nullopt, 40, 600, 40 + 2 * k_line},
        {"automatic: never under three lines", std::nullopt, 0, 600, 3 * k_line},
        {"automatic: never over the room", std::nullopt, 900, 600, 600},
        {"manual within the room", 200.0, 40, 600, 200},
        {"manual above the room", 5000.0, 40, 600, 600},
        {"manual below three lines", 0.0, 40, 600, 3 * k_line},
        {"room below three lines: the room is the minimum", 0.0, 40, 30, 30},
        {"no room: collapses", std::nullopt, 40, 0, 0},
        {"no room, manual: collapses", 300.0, 40, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(editor_height(c.manual, c.content, k_line, c.available), c.want) << c.what;
}

TEST(EditorHeightTest, RoomLeavesTheDividerStripResultsAndMargin) {
    const ShellMetrics m;  // header 38, toolbar 40, strip 26
    // 78 is header plus toolbar; 10 goes to the divider, 26 to the status strip, 56 stays for the
    // results and 8 for the bottom margin, which leaves 622.
    EXPECT_DOUBLE_EQ(available_editor_height({0, 0, 900, 800}, m), 800 - 78 - 10 - 26 - 56 - 8);
    // 150 - 178 would be -28, so the room stops at 0 instead of going negative.
    EXPECT_DOUBLE_EQ(available_editor_height({0, 0, 900, 150}, m), 0);
    // The main rect starts away from the origin to show that the regions are offset by its corner:
    // the editor top is 20 + 38 + 40 = 98. The toolbar spans the full width, the rest is inset by
    // 8 on both sides, and each region starts where the one above it ends.
    const QueryRegions q = query_regions({100, 20, 900, 800}, m, 120);
    EXPECT_EQ(q.toolbar, (Rect{100, 58, 900, 98}));
    EXPECT_EQ(q.editor, (Rect{108, 98, 892, 218}));
    EXPECT_EQ(q.divider, (Rect{108, 218, 892, 228}));
    EXPECT_EQ(q.status, (Rect{108, 228, 892, 254}));
    EXPECT_EQ(q.results, (Rect{108, 254, 892, 792}));
}

// Each test gets a fresh tab laid out in a 1000 x 800 area, where the room is 622. SetUp, room()
// and automatic() have to use the same rect and default metrics, or the expected heights no longer
// describe the tab's layout.
class QueryTabTest : public ::testing::Test {
  protected:
    void SetUp() override { tab.relayout(main, ShellMetrics{}); }
    double room() const { return available_editor_height(main, ShellMetrics{}); }
    // Feeds the tab's own content and line height to the rule checked above, so the tests need no
    // fixed number for the measured text.
    double automatic() const {
        return editor_height(std::nullopt, tab.editor().content_height(), tab.line_height(),
                             room());
    }
    velm_ui::event::KeyEvent key(velm_ui::event::NamedKey k) {
        velm_ui::event::KeyEvent e;
        e.has_named = true;
        e.named = k;
        return e;
    }
    // Paints into a throwaway image, for what drawing leaves behind in the tab rather than for
    // pixels. The scene is finished while the painter and the image still exist.
    void draw() {
        QImage image(1000, 800, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        velm_ui::Scene scene(painter);
        const auto theme = velm_ui::theme::Theme::light();
        velm_ui::widget::DrawCtx ctx{scene, text, theme, 1.0, velm_ui::widget::Clock::now()};
        tab.draw_controls(ctx);
        tab.draw_snippets_menu(ctx);
        scene.finish();
    }

    Rect main{0, 0, 1000, 800};
    QueryTab tab;
    velm_ui::text_render::TextRenderer text;
};

// Handling a key only records a request on the divider; process_pending_requests() takes it and
// changes the height. The step starts from the height shown at that moment. The stored value is
// checked because the shown one is clamped: from 50.625 the step stores 26.625, below three lines
// of 16.875.
TEST_F(QueryTabTest, UpArrowOnAnAutomaticHeightSwitchesToManualBelowIt) {
    const double before = tab.shown_height();
    ASSERT_DOUBLE_EQ(before, automatic());
    ASSERT_TRUE(tab.divider().automatic);
    EXPECT_TRUE(tab.divider().handle_key(key(velm_ui::event::NamedKey::Up)));
    EXPECT_TRUE(tab.process_pending_requests());
    ASSERT_TRUE(tab.manual_height());
    EXPECT_DOUBLE_EQ(*tab.manual_height(), before - 24);
    EXPECT_FALSE(tab.divider().automatic);
    EXPECT_EQ(tab.divider().request, Request::None);  // taken
    // The request was cleared when it was taken, so a second call has nothing to apply and cannot
    // step twice.
    EXPECT_FALSE(tab.process_pending_requests());
}

// Works on bare dividers, so it sees the recorded request and its delta before a tab applies them.
// Down is positive because moving the divider down makes the editor taller.
TEST_F(QueryTabTest, DividerKeysSetRequests) {
    using velm_ui::event::NamedKey;
    struct Case {
        velm_ui::event::KeyEvent key;
        bool taken;
        Request request;
        double delta;
    };
    auto text_key = [](std::string t) {
        velm_ui::event::KeyEvent e;
        e.text = std::move(t);
        return e;
    };
    // During text composition a key belongs to the input method, so even Down, which otherwise
    // resizes, must be left alone.
    auto composing = key(NamedKey::Down);
    composing.composing = true;
    const Case cases[] = {
        {key(NamedKey::Enter), true, Request::OpenMenu, 0},
        {key(NamedKey::Menu), true, Request::OpenMenu, 0},
        {text_key(" "), true, Request::OpenMenu, 0},
        {key(NamedKey::Space), true, Request::OpenMenu, 0},
        {key(NamedKey::Down), true, Request::Adjust, 24},
        {key(NamedKey::Up), true, Request::Adjust, -24},
        {key(NamedKey::Home), true, Request::Reset, 0},
        {key(NamedKey::End), false, Request::None, 0},
        {text_key("a"), false, Request::None, 0},
        {composing, false, Request::None, 0},
    };
    for (const Case& c : cases) {
        // A new divider for each case, since a request stays set until it is taken and would leak
        // into the next check.
        QueryDivider d;
        EXPECT_EQ(d.handle_key(c.key), c.taken) << c.key.text << int(c.key.named);
        EXPECT_EQ(d.request, c.request);
        EXPECT_DOUBLE_EQ(d.delta, c.delta);
    }
}

// Accessibility actions must end in the same requests as the keys: Increment matches Down with +24
// and Decrement matches Up with -24. Focus is not taken here and leaves no request.
TEST_F(QueryTabTest, DividerActionsAndAccessibility) {
    using velm_ui::a11y::ActionKind;
    struct Case {
        ActionKind kind;
        bool taken;
        Request request;
        double delta;
    };
    const Case cases[] = {
        {ActionKind::Activate, true, Request::OpenMenu, 0},
        {ActionKind::ShowMenu, true, Request::OpenMenu, 0},
        {ActionKind::Increment, true, Request::Adjust, 24},
        {ActionKind::Decrement, true, Request::Adjust, -24},
        {ActionKind::Focus, false, Request::None, 0},
    };
    for (const Case& c : cases) {
        QueryDivider d;
        EXPECT_EQ(d.perform_action({c.kind, {}, {}}), c.taken);
        EXPECT_EQ(d.request, c.request);
        EXPECT_DOUBLE_EQ(d.delta, c.delta);
    }
    // 240.4 lies within the room and is announced as the whole number 240.
    tab.set_height(true, 240.4);
    auto node = tab.divider().accessibility();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->label, "Query editor height");
    EXPECT_EQ(node->value, "Manual, 240 pixels");
    EXPECT_EQ(node->id, "db.query-divider");
    EXPECT_EQ(node->description,
              "Arrow keys resize. Home resets automatic height. Enter opens resize actions.");
    tab.set_height(false, 0);
    EXPECT_EQ(
        tab.divider().accessibility()->value,
        "Automatic, " + std::to_string(static_cast<long>(std::lround(automatic()))) + " pixels");
}

// The drag adds the pointer's travel since the press to the height at the press. The stored height
// may exceed the room, and only the shown height is clamped to it.
TEST_F(QueryTabTest, DraggingBelowTheWindowStoresALargeHeightAndHomeRestoresAutomatic) {
    const Rect strip = tab.regions().divider;
    const double start = tab.shown_height();
    tab.editor().set_focused(true);
    // Pressing 5 pixels into the 10-pixel strip checks that the grab offset is kept, so the
    // divider does not jump to the pointer. The press also takes the focus from the editor.
    ASSERT_TRUE(tab.press_divider({500, strip.y0 + 5}, velm_ui::event::PointerButton::Primary));
    EXPECT_TRUE(tab.dragging());
    EXPECT_TRUE(tab.divider().has_focus);
    EXPECT_FALSE(tab.editor().focused());
    EXPECT_TRUE(tab.drag_to({500, strip.y0 + 5 + 40}));
    EXPECT_DOUBLE_EQ(*tab.manual_height(), start + 40);
    EXPECT_DOUBLE_EQ(tab.shown_height(), start + 40);
    EXPECT_TRUE(tab.drag_to({500, 5000}));
    // The strip starts at 78 + start, so the start height cancels out and the stored value is 5000
    // - 78 - 5 = 4917, while the shown height stops at the room of 622.
    EXPECT_DOUBLE_EQ(*tab.manual_height(), start + 5000 - strip.y0 - 5);
    EXPECT_DOUBLE_EQ(tab.shown_height(), room());
    EXPECT_TRUE(tab.drag_to({500, -5000}));
    EXPECT_DOUBLE_EQ(*tab.manual_height(), 0);  // stored never negative
    EXPECT_DOUBLE_EQ(tab.shown_height(), 3 * tab.line_height());
    EXPECT_TRUE(tab.end_drag());
    // Once the drag has ended, further moves and a second end are refused, so later pointer
    // movement cannot resize the editor.
    EXPECT_FALSE(tab.drag_to({500, 300}));
    EXPECT_FALSE(tab.end_drag());
    tab.divider().handle_key(key(velm_ui::event::NamedKey::Home));
    tab.process_pending_requests();
    EXPECT_FALSE(tab.manual_height());
    EXPECT_DOUBLE_EQ(tab.shown_height(), automatic());
    // Presses outside the strip are not the divider's.
    EXPECT_FALSE(tab.press_divider({500, strip.y0 - 1}, velm_ui::event::PointerButton::Primary));
    // The lower edge is exclusive: y1 itself is already outside the strip, for the secondary
    // button as well.
    EXPECT_FALSE(tab.press_divider({500, strip.y1}, velm_ui::event::PointerButton::Secondary));
    // A non-number is stored as 0 and shown as the minimum.
    tab.set_height(true, std::nan(""));
    EXPECT_DOUBLE_EQ(*tab.manual_height(), 0);
    EXPECT_DOUBLE_EQ(tab.shown_height(), 3 * tab.line_height());
}

// A secondary press on the strip opens the menu instead of starting a drag. The choices go through
// pending requests like the keys, so each needs process_pending_requests() before the height
// changes.
TEST_F(QueryTabTest, HeightMenuChoicesResizeAndDecreaseStopsAtTheMinimum) {
    ASSERT_TRUE(tab.press_divider({500, tab.regions().divider.y0 + 1},
                                  velm_ui::event::PointerButton::Secondary));
    ASSERT_TRUE(tab.height_menu().is_open());
    EXPECT_FALSE(tab.dragging());
    auto node = tab.height_menu().accessibility();
    ASSERT_TRUE(node);
    ASSERT_GE(node->children.size(), 3u);
    EXPECT_EQ(node->children[0].id, "db.increase-query-height");
    EXPECT_EQ(node->children[2].id, "db.reset-query-height");
    // The accessible bounds must match the drawn item, since assistive tools use them to locate
    // it. Item 1, between increase and reset, is the decrease choice activated by index below.
    EXPECT_EQ(node->children[1].bounds, tab.height_menu().menu().item_rect(1));
    const double start = tab.shown_height();
    velm_ui::a11y::SemanticRequest activate;
    EXPECT_TRUE(tab.height_menu().perform_semantic_action("db.increase-query-height", activate));
    EXPECT_TRUE(tab.process_pending_requests());
    EXPECT_DOUBLE_EQ(tab.shown_height(), start + 24);
    // The divider's own id is not one of the menu's items, so the menu refuses it.
    EXPECT_FALSE(tab.height_menu().perform_semantic_action("db.query-divider", activate));
    // Forty steps of 24 are 960 pixels, more than the whole room of 622, so the loop is sure to
    // reach the minimum and push against it.
    for (int i = 0; i < 40; ++i) {
        tab.height_menu().perform_action({velm_ui::a11y::ActionKind::Activate, {1}, {}});
        tab.process_pending_requests();
        EXPECT_GE(tab.shown_height(), std::min(3 * tab.line_height(), room()));
    }
    EXPECT_DOUBLE_EQ(tab.shown_height(), 3 * tab.line_height());
    EXPECT_FALSE(tab.height_menu().perform_action({velm_ui::a11y::ActionKind::Activate, {3}, {}}));
    tab.height_menu().perform_semantic_action("db.reset-query-height", activate);
    tab.process_pending_requests();
    EXPECT_FALSE(tab.manual_height());
    // The menu follows the divider when the height changes.
    tab.open_height_menu();
    const Rect before = tab.height_menu().menu().menu_rect();
    tab.set_height(true, 300);
    EXPECT_NE(tab.height_menu().menu().menu_rect(), before);
    tab.leave_tab();
    EXPECT_FALSE(tab.height_menu().is_open());
}

// The button rects are read after a draw. The press results tell the caller what to do: run, pick
// a snippet by index, or nothing further once the menu was toggled or closed.
TEST_F(QueryTabTest, SnippetsMenuRowsAndPresses) {
    draw();
    const Rect run = tab.run_rect();
    const Rect snip = tab.snippets_rect();
    ASSERT_FALSE(run.is_empty());
    EXPECT_DOUBLE_EQ(run.x0, 10);
    EXPECT_GE(run.width(), 150);
    EXPECT_DOUBLE_EQ(snip.x0, run.x1 + 8);
    EXPECT_GE(snip.width(), 110);
    using Kind = QueryTab::Press::Kind;
    EXPECT_EQ(tab.press_toolbar(run.center()).kind, Kind::Run);
    EXPECT_EQ(tab.press_toolbar({500, 500}).kind, Kind::None);
    EXPECT_EQ(tab.press_toolbar(snip.center()).kind, Kind::ToggledSnippets);
    ASSERT_TRUE(tab.snippets_open());
    draw();  // the menu draws over the editor
    // The menu starts 2 pixels under the button, is 240 wide and has five rows of 28. A row is the
    // whole part of (y - y0) / 28: 27.9 gives 0, 28 gives 1, 139 gives 4, and 140 is past the end.
    // The left and top edges belong to the menu, the right and bottom ones do not.
    const double y0 = snip.y1 + 2;
    struct Case {
        Point p;
        std::optional<std::size_t> row;
    };
    const Case cases[] = {
        {{snip.x0, y0}, 0},
        {{snip.x0 + 239.9, y0 + 27.9}, 0},
        {{snip.x0 + 10, y0 + 28}, 1},
        {{snip.x0 + 10, y0 + 4 * 28 + 27}, 4},
        {{snip.x0 + 10, y0 + 5 * 28}, std::nullopt},
        {{snip.x0 + 240, y0 + 10}, std::nullopt},
        {{snip.x0 - 0.1, y0 + 10}, std::nullopt},
        {{snip.x0 + 10, y0 - 0.1}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tab.snippet_row_at(c.p), c.row) << c.p.x << "," << c.p.y;
    // 4 * 28 + 5 = 117 falls in row 4. The pick closes the menu, and its index must line up with
    // sample_snippets().
    const QueryTab::Press pick = tab.press_toolbar({snip.x0 + 10, y0 + 4 * 28 + 5});
    EXPECT_EQ(pick.kind, Kind::Snippet);
    EXPECT_EQ(pick.snippet, 4u);
    EXPECT_FALSE(tab.snippets_open());
    EXPECT_EQ(db::sample_snippets()[pick.snippet].title, "Tracks per genre");
    tab.toggle_snippets();
    // With the menu open, a press outside it is reported as closing it; the same kind of press
    // gave None while it was closed.
    EXPECT_EQ(tab.press_toolbar({900, 700}).kind, Kind::ClosedSnippets);
    EXPECT_FALSE(tab.snippets_open());
    tab.toggle_snippets();
    EXPECT_TRUE(tab.close_snippets());
    EXPECT_FALSE(tab.close_snippets());
}

TEST_F(QueryTabTest, ShortWindowCollapsesTheEditorUnderTheToolbar) {
    // A height of 150 leaves no room, so the divider sits right at the toolbar's lower edge, 38 +
    // 40 = 78. The collapse is not remembered: the full-size layout brings the automatic height
    // back.
    tab.relayout({0, 0, 1000, 150}, ShellMetrics{});
    EXPECT_DOUBLE_EQ(tab.shown_height(), 0);
    EXPECT_DOUBLE_EQ(tab.regions().divider.y0, 78);
    EXPECT_DOUBLE_EQ(tab.editor().rect().height(), 0);
    tab.relayout(main, ShellMetrics{});
    EXPECT_DOUBLE_EQ(tab.shown_height(), automatic());
    // The editor's layout width follows the region, and only a change over half a pixel counts.
    EXPECT_TRUE(tab.take_width_changed());
    EXPECT_FALSE(tab.take_width_changed());
    tab.relayout({0, 0, 1000.4, 800}, ShellMetrics{});
    EXPECT_FALSE(tab.take_width_changed());
    tab.relayout({0, 0, 1001, 800}, ShellMetrics{});
    EXPECT_TRUE(tab.take_width_changed());
    EXPECT_FLOAT_EQ(tab.editor_child().width(), 985);
}

}  // namespace
}  // namespace db_client::app
