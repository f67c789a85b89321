// Keyboard movement and selection as key sequences and the selection they end in, on a 10 x 4
// grid with pages of 3 rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "views/grid_cursor.h"

namespace {

using db::views::GridCell;
using db::views::GridCursor;
using db::views::GridRange;
using db::views::GridShape;
namespace event = velm_ui::event;

constexpr GridShape k_shape{10, 4, 3};

// "Down", "S-Right" (Shift), "C-End" (Control), "C-a".
event::KeyEvent key(std::string chord) {
    event::KeyEvent k;
    while (chord.size() > 2 && chord[1] == '-') {
        if (chord[0] == 'S')
            k.modifiers.shift = true;
        if (chord[0] == 'C')
            k.modifiers.control = true;
        chord = chord.substr(2);
    }
    const std::vector<std::pair<std::string, event::NamedKey>> named = {
        {"Up", event::NamedKey::Up},       {"Down", event::NamedKey::Down},
        {"Left", event::NamedKey::Left},   {"Right", event::NamedKey::Right},
        {"Home", event::NamedKey::Home},   {"End", event::NamedKey::End},
        {"PgUp", event::NamedKey::PageUp}, {"PgDn", event::NamedKey::PageDown},
        {"Enter", event::NamedKey::Enter}};
    for (const auto& [name, value] : named) {
        if (chord == name) {
            k.has_named = true;
            k.named = value;
            return k;
        }
    }
    k.text = chord;
    return k;
}

struct Case {
    const char* name;
    std::vector<std::string> keys;
    GridCell cursor;
    GridRange selection;
};

TEST(GridCursor, KeySequencesEndInTheirSelection) {
    const std::vector<Case> cases = {
        {"first key shows the cursor", {"Down"}, {0, 0}, {0, 0, 0, 0}},
        {"down twice", {"Down", "Down", "Down"}, {2, 0}, {2, 2, 0, 0}},
        {"up stops at the top", {"Down", "Up", "Up"}, {0, 0}, {0, 0, 0, 0}},
        {"left stops at the edge", {"Right", "Left", "Left"}, {0, 0}, {0, 0, 0, 0}},
        {"right stops at the last column",
         {"Right", "Right", "Right", "Right", "Right", "Right"},
         {0, 3},
         {0, 0, 3, 3}},
        {"page down", {"Down", "PgDn", "PgDn"}, {6, 0}, {6, 6, 0, 0}},
        {"page down stops at the last row",
         {"Down", "PgDn", "PgDn", "PgDn", "PgDn"},
         {9, 0},
         {9, 9, 0, 0}},
        {"page up", {"Down", "C-End", "PgUp"}, {6, 3}, {6, 6, 3, 3}},
        {"end and home in the row", {"Down", "Down", "End", "Home", "End"}, {1, 3}, {1, 1, 3, 3}},
        {"control end and home", {"Down", "C-End", "C-Home"}, {0, 0}, {0, 0, 0, 0}},
        {"shift extends a rectangle",
         {"Down", "Down", "Right", "S-Down", "S-Down", "S-Right"},
         {3, 2},
         {1, 3, 1, 2}},
        {"shift back over the anchor",
         {"Down", "Down", "Right", "S-Up", "S-Up", "S-Left"},
         {0, 0},
         {0, 1, 0, 1}},
        {"a plain move drops the selection",
         {"Down", "S-Down", "S-Right", "Down"},
         {2, 1},
         {2, 2, 1, 1}},
        {"shift control end selects to the last cell",
         {"Down", "Down", "S-C-End"},
         {9, 3},
         {1, 9, 0, 3}},
        {"control a selects all", {"Down", "Down", "C-a"}, {0, 0}, {0, 9, 0, 3}},
        {"a move after select all", {"C-a", "Right"}, {0, 1}, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        GridCursor cursor;
        for (const std::string& k : c.keys)
            EXPECT_TRUE(cursor.handle_key(key(k), k_shape)) << c.name << ": " << k;
        ASSERT_TRUE(cursor.cursor().has_value()) << c.name;
        EXPECT_EQ(*cursor.cursor(), c.cursor) << c.name;
        EXPECT_EQ(cursor.selection(), c.selection) << c.name;
    }
}

TEST(GridCursor, OtherKeysAndEmptyResultsChangeNothing) {
    GridCursor cursor;
    cursor.place({4, 2}, k_shape, false);
    for (const char* k : {"Enter", "x", "S-a"})
        EXPECT_FALSE(cursor.handle_key(key(k), k_shape)) << k;
    EXPECT_EQ(*cursor.cursor(), (GridCell{4, 2}));

    GridCursor none;
    EXPECT_FALSE(none.handle_key(key("Down"), {0, 4, 3}));
    EXPECT_FALSE(none.cursor().has_value());
    none.select_all({0, 4, 3});
    EXPECT_FALSE(none.selection().has_value());
}

TEST(GridCursor, ClicksRowsAndShrinkingResults) {
    GridCursor cursor;
    cursor.place({20, 9}, k_shape, false);  // a click past the held cells lands on the last one
    EXPECT_EQ(*cursor.cursor(), (GridCell{9, 3}));
    cursor.place({2, 1}, k_shape, false);
    cursor.place({4, 2}, k_shape, true);  // Shift+click
    EXPECT_EQ(cursor.selection(), (GridRange{2, 4, 1, 2}));

    cursor.select_rows(5, k_shape, false);
    cursor.select_rows(3, k_shape, true);
    EXPECT_EQ(cursor.selection(), (GridRange{3, 5, 0, 3}));

    cursor.clamp({2, 2, 3});
    EXPECT_EQ(cursor.selection(), (GridRange{1, 1, 0, 1}));
    cursor.clamp({0, 2, 3});
    EXPECT_FALSE(cursor.cursor().has_value());
}

}  // namespace
