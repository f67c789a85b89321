// The Data tab's pager: which controls can move, the page keys, the row field's keys and the
// grouped numbers of the line.
#include "views/data_pager.h"

#include <gtest/gtest.h>

namespace db::views {
namespace {

using velm_ui::event::KeyEvent;
using velm_ui::event::NamedKey;

KeyEvent named(NamedKey key, bool control = false) {
    KeyEvent e;
    e.has_named = true;
    e.named = key;
    e.modifiers.control = control;
    return e;
}

KeyEvent character(std::string text) {
    KeyEvent e;
    e.text = std::move(text);
    return e;
}

TEST(DataPager, ControlsMoveOnlyWhereThereAreRows) {
    struct Case {
        const char* what;
        PagerState state;
        bool back;  // first and previous
        bool on;    // next and last
    };
    const Case cases[] = {
        {"first of several", {0, 100, 100, std::nullopt}, false, true},
        {"a middle page", {300, 100, 100, std::nullopt}, true, true},
        {"a short last page", {900, 40, 100, std::nullopt}, true, false},
        {"a full last page, counted", {900, 100, 100, 1000}, true, false},
        // The catalogue's count may be old; a full page always offers the next.
        {"a full page, not counted", {900, 100, 100, std::nullopt}, true, true},
        {"an empty table", {0, 0, 100, std::nullopt}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pager_enabled(PagerControl::First, c.state), c.back) << c.what;
        EXPECT_EQ(pager_enabled(PagerControl::Previous, c.state), c.back) << c.what;
        EXPECT_EQ(pager_enabled(PagerControl::Next, c.state), c.on) << c.what;
        EXPECT_EQ(pager_enabled(PagerControl::Last, c.state), c.on) << c.what;
    }
}

TEST(DataPager, PageKeys) {
    EXPECT_EQ(page_key_move(named(NamedKey::PageUp)), PageMove::Previous);
    EXPECT_EQ(page_key_move(named(NamedKey::PageDown)), PageMove::Next);
    EXPECT_EQ(page_key_move(named(NamedKey::Home, true)), PageMove::First);
    EXPECT_EQ(page_key_move(named(NamedKey::End, true)), PageMove::Last);
    EXPECT_FALSE(page_key_move(named(NamedKey::Home)));
    EXPECT_FALSE(page_key_move(named(NamedKey::PageDown, true)));
    EXPECT_FALSE(page_key_move(character("n")));
}

TEST(DataPager, RowFieldTakesDigitsAndGoesOnEnter) {
    DataPager pager;
    std::optional<std::uint64_t> row;
    EXPECT_FALSE(pager.field_event(character("5"), row));  // not focused
    pager.focus_field(true);
    for (const char* text : {"1", "x", "2", "0", " "}) {
        EXPECT_TRUE(pager.field_event(character(text), row));
    }
    velm_ui::event::ImeEvent commit;
    commit.text = "3-4";
    EXPECT_TRUE(pager.field_event(commit, row));
    EXPECT_EQ(pager.field_text(), "12034");
    EXPECT_TRUE(pager.field_event(named(NamedKey::Backspace), row));
    EXPECT_FALSE(row);
    EXPECT_TRUE(pager.field_event(named(NamedKey::Enter), row));
    EXPECT_EQ(row, 1202u);  // row 1203, counted from 0
    // Row 0 is the first row; an empty field goes nowhere.
    pager.set_field_text("0");
    row.reset();
    pager.field_event(named(NamedKey::Enter), row);
    EXPECT_EQ(row, 0u);
    pager.set_field_text("");
    row.reset();
    pager.field_event(named(NamedKey::Enter), row);
    EXPECT_FALSE(row);
    // More digits than a row number holds are not kept.
    pager.set_field_text("99999999999999999999999");
    EXPECT_EQ(pager.field_text().size(), 19u);
    EXPECT_TRUE(pager.field_event(named(NamedKey::Escape), row));
    EXPECT_FALSE(pager.field_focused());
}

TEST(DataPager, LaysOutAtTheRightEndAndHitsItsControls) {
    DataPager pager;
    const double left = pager.layout({0, 0, 800, 40});
    EXPECT_LT(left, 800);
    EXPECT_EQ(pager.hit(pager.rect_of(PagerControl::Next).center()), PagerControl::Next);
    EXPECT_EQ(pager.hit(pager.rect_of(PagerControl::RowField).center()), PagerControl::RowField);
    EXPECT_FALSE(pager.hit({left - 5, 20}));
}

TEST(DataPager, GroupedNumbers) {
    EXPECT_EQ(grouped_number(0), "0");
    EXPECT_EQ(grouped_number(999), "999");
    EXPECT_EQ(grouped_number(1000), "1,000");
    EXPECT_EQ(grouped_number(1000000), "1,000,000");
    EXPECT_EQ(grouped_number(18446744073709551615u), "18,446,744,073,709,551,615");
}

}  // namespace
}  // namespace db::views
