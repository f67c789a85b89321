/*
 * Drives a three-item context menu with keys, pointer presses, anchor changes and accessibility
 * requests, then checks what it reports. A menu starts closed and has to be opened against an
 * anchor rectangle and a bounds rectangle before it takes input. A choice is the item's index in
 * the order it was pushed, so the three labels are 0, 1 and 2. The owner collects it with
 * take_chosen, which also clears it.
 */
#include "ui/widgets/context_menu.h"

#include <gtest/gtest.h>

#include "widget_driver.h"

namespace {

using namespace velm_test;
using velm_ui::Rect;
using velm_ui::event::NamedKey;
using velm_ui::widget::context_menu::ContextMenu;

ContextMenu make_menu() {
    ContextMenu m;
    m.push("Increase query height")
        .push("Decrease query height")
        .push("Reset automatic query height");
    return m;
}

// The anchor ends at y 210 and the bounds at 600, leaving 390 units for a menu below it.
const Rect k_anchor{8, 200, 792, 210};
const Rect k_bounds{0, 0, 800, 600};

TEST(ContextMenu, KeyboardNavigationWrapsAndChooses) {
    struct Case {
        const char* name;
        std::vector<velm_ui::event::KeyEvent> keys;
        std::optional<std::size_t> chosen;
        bool open;
    };
    // Focus begins on item 0, so two Downs reach 2, a third wraps to 0, and a single Up wraps from
    // 0 to 2. Enter, the Space key and a typed space all choose.
    const std::vector<Case> cases = {
        {"enter on the first", {named(NamedKey::Enter)}, 0, false},
        {"down twice",
         {named(NamedKey::Down), named(NamedKey::Down), named(NamedKey::Enter)},
         2,
         false},
        {"down wraps",
         {named(NamedKey::Down), named(NamedKey::Down), named(NamedKey::Down),
          named(NamedKey::Enter)},
         0,
         false},
        {"up wraps", {named(NamedKey::Up), text_key(" ")}, 2, false},
        {"end then home",
         {named(NamedKey::End), named(NamedKey::Home), named(NamedKey::Space)},
         0,
         false},
        {"escape dismisses", {named(NamedKey::Down), named(NamedKey::Escape)}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        ContextMenu m = make_menu();
        m.open_anchored(k_anchor, k_bounds);
        m.focus_first_action();
        for (const auto& k : c.keys) {
            EXPECT_TRUE(d.send(m, k));
        }
        // By now the menu has closed, so closing must keep the choice until it is read.
        EXPECT_EQ(m.take_chosen(), c.chosen);
        EXPECT_EQ(m.is_open(), c.open);
        EXPECT_FALSE(m.take_chosen().has_value()) << "taking clears the choice";
    }
}

TEST(ContextMenu, PointerChoosesAndOutsidePressDismisses) {
    Driver d;
    ContextMenu m = make_menu();
    EXPECT_FALSE(d.send(m, named(NamedKey::Down))) << "a closed menu takes nothing";
    m.open_anchored(k_anchor, k_bounds);
    const Rect menu = m.menu_rect();
    EXPECT_GE(menu.y0, k_anchor.y1) << "below the anchor when there is room";
    const Rect second = m.item_rect(1);
    EXPECT_FALSE(second.is_empty());
    d.send(m, move_to(second.center().x, second.center().y));
    EXPECT_EQ(m.focused_item(), 1u);
    // The press alone chooses and closes; no release is sent.
    EXPECT_TRUE(d.send(m, press(second.center().x, second.center().y)));
    EXPECT_EQ(m.take_chosen(), 1u);
    EXPECT_FALSE(m.is_open());

    m.open_anchored(k_anchor, k_bounds);
    EXPECT_TRUE(d.send(m, press(5, 5))) << "the dismissing press is spent";
    EXPECT_FALSE(m.is_open());
    EXPECT_FALSE(m.take_chosen().has_value());
    EXPECT_TRUE(m.item_rect(0).is_empty()) << "no item rectangles while closed";
}

TEST(ContextMenu, FlipsAboveNearTheBottomAndFollowsItsAnchor) {
    ContextMenu m = make_menu();
    // Only 10 units remain under this anchor, so the menu has to end at or above the anchor's top
    // edge, 580.
    m.open_anchored({8, 580, 792, 590}, k_bounds);
    EXPECT_LE(m.menu_rect().y1, 580);
    m.reanchor(k_anchor, k_bounds);
    EXPECT_GE(m.menu_rect().y0, k_anchor.y1);
    m.close();
    m.reanchor(k_anchor, k_bounds);
    EXPECT_FALSE(m.is_open()) << "reanchoring does not reopen";
}

TEST(ContextMenu, AccessibilityListsItemsAndActivates) {
    ContextMenu m = make_menu();
    EXPECT_FALSE(m.accessibility().has_value());
    m.open_anchored(k_anchor, k_bounds);
    m.focus_first_action();
    const auto node = m.accessibility();
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->role, velm_ui::a11y::Role::Menu);
    ASSERT_EQ(node->children.size(), 3u);
    EXPECT_EQ(node->children[2].label, "Reset automatic query height");
    EXPECT_EQ(node->children[1].bounds, m.item_rect(1));
    EXPECT_TRUE(node->children[0].states.focused);
    velm_ui::a11y::ActionRequest req;
    req.kind = velm_ui::a11y::ActionKind::Activate;
    req.path = {2};
    EXPECT_TRUE(m.perform_action(req));
    EXPECT_EQ(m.take_chosen(), 2u);
    // Index 7 is past the last child, 2. The menu is opened again first, so the refusal comes from
    // the path and not from a closed menu.
    req.path = {7};
    m.open_anchored(k_anchor, k_bounds);
    EXPECT_FALSE(m.perform_action(req));
}

}  // namespace
