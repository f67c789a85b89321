// What the value viewer shows for each kind of cell, and how it breaks long text into lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "views/value_viewer.h"

namespace {

using db::Cell;
using db::views::ViewerContent;
using db::views::wrap_lines;
using Kind = ViewerContent::Kind;

TEST(ValueViewer, ContentByKind) {
    struct Case {
        Cell cell;
        Kind kind;
        std::string body;
        std::string label;
    };
    const std::vector<Case> cases = {
        {Cell::null(), Kind::Null, "", "NULL"},
        {Cell::text("h\u00e9llo"), Kind::Text, "h\u00e9llo", "text \u00b7 5 characters"},
        {Cell::integer(1234567), Kind::Text, "1234567", "text \u00b7 7 characters"},
        {Cell::text("[1,{\"a\":null}]"), Kind::Json, "[\n  1,\n  {\n    \"a\": null\n  }\n]",
         "JSON"},
        // Not JSON after all, or JSON that is not a structure: shown as written.
        {Cell::text("{broken"), Kind::Text, "{broken", "text \u00b7 7 characters"},
        {Cell::text("42"), Kind::Text, "42", "text \u00b7 2 characters"},
        {Cell::binary(1536), Kind::Binary, "\u00ab1536 bytes\u00bb",
         "binary \u00b7 1,536 bytes (the content is not read)"},
    };
    for (const Case& c : cases) {
        const ViewerContent v = db::views::viewer_content(c.cell);
        EXPECT_EQ(v.kind, c.kind) << c.body;
        EXPECT_EQ(v.body, c.body);
        EXPECT_EQ(v.label, c.label);
    }
}

TEST(ValueViewer, WrapsAtSpacesAndCharacterBoundaries) {
    EXPECT_EQ(wrap_lines("one two three four", 9),
              (std::vector<std::string>{"one two ", "three ", "four"}));
    EXPECT_EQ(wrap_lines("a\n\nb", 5), (std::vector<std::string>{"a", "", "b"}));
    // No space to break at: cut after whole characters, never inside one.
    EXPECT_EQ(wrap_lines("\u00e9\u00e9\u00e9\u00e9\u00e9", 2),
              (std::vector<std::string>{"\u00e9\u00e9", "\u00e9\u00e9", "\u00e9"}));
    EXPECT_EQ(wrap_lines("", 4), (std::vector<std::string>{""}));
}

}  // namespace
