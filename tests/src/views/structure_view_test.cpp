// The structure view's sections for relations with and without keys and indexes.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "catalog_fixture.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "views/structure_view.h"

namespace {

using db::views::StructureContent;
using db::views::Tone;

// Returns a reference to the object that find points to, not a copy, so each test holds its
// catalog in a local for as long as it uses the result.
const db::Relation& relation(const db::Catalog& c, std::string_view schema, std::string_view name) {
    const db::Relation* r = c.find(schema, name);
    EXPECT_NE(r, nullptr);
    return *r;
}

// Keeps the order of the sections, so comparing the result checks their sequence as well as their
// presence.
std::vector<std::string> titles(const StructureContent& c) {
    std::vector<std::string> out;
    for (const auto& s : c.sections)
        out.push_back(s.title);
    return out;
}

// "text@offset" for every cell of a row, with '*' before striped rows.
std::string row_text(const db::views::StructureRow& row) {
    std::string out = row.striped ? "*" : "";
    for (const auto& c : row.cells) {
        // Comparing addresses spots the first cell without an index. This needs c to be a
        // reference; a copy would have its own address and put a separator before the first cell
        // too.
        if (&c != &row.cells.front())
            out += " | ";
        // The cast drops any fraction, so an offset of 200.5 would still compare equal to 200.
        out += c.text + "@" + std::to_string(static_cast<int>(c.offset));
    }
    return out;
}

TEST(StructureViewTest, SectionsAppearOnlyWhenTheRelationHasThem) {
    const db::Catalog cat = views_test::two_schemas();
    struct Case {
        std::string schema, name, title;
        std::vector<std::string> sections;
    };
    // The title carries a row count for albums and artists only; for orders and v_top that part is
    // left out. The word "columns" stays plural even for one column.
    const Case cases[] = {
        {"main", "albums", "albums   (6 columns, 10 rows)", {"COLUMNS", "KEYS", "INDEXES"}},
        {"main", "artists", "artists   (2 columns, 3 rows)", {"COLUMNS", "KEYS"}},
        {"sales", "orders", "orders   (3 columns)", {"COLUMNS"}},
        {"main", "v_top", "v_top   (1 columns)", {"COLUMNS"}},
    };
    for (const Case& c : cases) {
        StructureContent content = db::views::structure_content(relation(cat, c.schema, c.name));
        EXPECT_EQ(content.title, c.title);
        EXPECT_EQ(titles(content), c.sections) << c.name;
    }
}

TEST(StructureViewTest, RowsCarryTheColumnsKeysAndIndexes) {
    const db::Catalog cat = views_test::two_schemas();
    StructureContent c = db::views::structure_content(relation(cat, "main", "albums"));
    // The assertion ends the test on a wrong count, because the code below indexes sections 0 to 2
    // directly.
    ASSERT_EQ(c.sections.size(), 3u);
    std::vector<std::string> columns;
    for (const auto& r : c.sections[0].rows)
        columns.push_back(row_text(r));
    // Cells without content are omitted, not left blank, so a cell's index does not tell its
    // column. The default of price is its fourth cell yet sits at 510, while the fourth cell of
    // album_id is the key mark at 430.
    EXPECT_EQ(columns, (std::vector<std::string>{
                           "album_id@0 | INTEGER@200 | NOT NULL@360 | PK@430",
                           "*title@0 | TEXT@200 | NOT NULL@360",
                           "released@0 | DATE@200 | nullable@360",
                           "*price@0 | NUMERIC(5,2)@200 | nullable@360 | 0@510",
                           "cover@0 | BLOB@200 | nullable@360",
                           "*artist_id@0 | INTEGER@200 | nullable@360",
                       }));
    // Badges and tones are not part of row_text, so they are checked separately. Row 2 is the DATE
    // column; cells 2 and 3 of row 0 are NOT NULL and PK.
    EXPECT_EQ(c.sections[0].rows[2].badge, db::TypeClass::Temporal);
    EXPECT_EQ(c.sections[0].rows[0].cells[2].tone, Tone::AccentC);
    EXPECT_EQ(c.sections[0].rows[0].cells[3].tone, Tone::AccentB);
    std::vector<std::string> keys;
    for (const auto& r : c.sections[1].rows)
        keys.push_back(row_text(r));
    // Striping does not restart plain in each section: the last column row is striped, and so is
    // the first key row. The dash fills the third cell of a primary key, which references nothing.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "*PRIMARY KEY@0 | album_id@220 | \u2014@360",
                        "FOREIGN KEY@0 | artist_id@220 | artists.artist_id@360",
                    }));
    EXPECT_EQ(c.sections[1].rows[1].cells[0].tone, Tone::AccentD);
    std::vector<std::string> indexes;
    for (const auto& r : c.sections[2].rows)
        indexes.push_back(row_text(r));
    EXPECT_EQ(indexes, (std::vector<std::string>{
                           "idx_albums_title@0 | UNIQUE@240 | title@330",
                           "*idx_albums_released@0 | \u2014@240 | released, title@330",
                       }));
    std::vector<std::string> headings;
    for (const auto& h : c.sections[0].headings)
        headings.push_back(h.text + "@" + std::to_string(static_cast<int>(h.offset)));
    // Heading offsets equal the cell offsets expected above, which is what lines the two up. Key
    // and Default are listed although most rows have no cell there.
    EXPECT_EQ(headings, (std::vector<std::string>{"Name@0", "Type@200", "Null@360", "Key@430",
                                                  "Default@510"}));
}

TEST(StructureViewTest, DrawsThePlaceholderOrTheSectionsInsideTheArea) {
    const db::Catalog cat = views_test::two_schemas();
    velm_ui::text_render::TextRenderer text;
    for (const auto& theme : {velm_ui::theme::Theme::light(), velm_ui::theme::Theme::dark()}) {
        // The cast gives both list elements the same pointer type; with a bare nullptr the type of
        // the braced list could not be deduced.
        for (const db::Relation* rel :
             {static_cast<const db::Relation*>(nullptr), &relation(cat, "main", "albums")}) {
            QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
            // An opaque color built from the theme's surface, so any pixel that differs from it
            // counts as drawn.
            const QColor ground(theme.surface.r(), theme.surface.g(), theme.surface.b());
            image.fill(ground);
            {
                // The inner block destroys the painter before the pixels are read, and the scene
                // is finished while the painter is still alive.
                QPainter painter(&image);
                velm_ui::Scene scene(painter);
                db::views::draw_structure(scene, text, theme, {0, 0, 800, 600}, rel);
                scene.finish();
            }
            // Samples every second pixel both ways, 400 by 300 points, and adds 1 for each that
            // differs from the ground.
            int inked = 0;
            for (int y = 0; y < 600; y += 2)
                for (int x = 0; x < 800; x += 2)
                    inked += image.pixel(x, y) != ground.rgb();
            EXPECT_GT(inked, 0);
            // Everything is drawn from 8 pixels in; the placeholder from 16.
            for (int y = 0; y < 600; ++y)
                EXPECT_EQ(image.pixel(3, y), ground.rgb()) << y;
        }
    }
}

}  // namespace
