// The schema tree's rows and hits against a catalogue with two schemas, views, keys and indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QImage>
#include <QPainter>

#include "catalog_fixture.h"
#include "ui/event.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "views/grid_palette.h"
#include "views/schema_tree.h"
#include "views/type_badge.h"

namespace {

using db::views::SchemaTree;
using db::views::TreeHit;
using db::views::TreeRow;
using Kind = TreeRow::Kind;

// One line per row: "S main", "R main.albums", "C main.albums album_id  PK  INTEGER #".
std::vector<std::string> describe(const SchemaTree& tree) {
    std::vector<std::string> out;
    for (const TreeRow& r : tree.rows()) {
        const std::string schema = tree.schema_of(r).name;
        switch (r.kind) {
            case Kind::Schema:
                out.push_back("S " + schema);
                break;
            case Kind::Relation:
                out.push_back("R " + schema + "." + tree.relation_of(r).name);
                break;
            case Kind::Column:
                out.push_back("C " + schema + "." + tree.relation_of(r).name + " " +
                              db::views::column_label(tree.column_of(r)) + " " +
                              std::string(db::views::type_glyph(tree.column_of(r).type_class)));
                break;
        }
    }
    return out;
}

TEST(SchemaTreeTest, RowsFollowTheCatalogueAndTheExpansionSets) {
    const db::CatalogPtr cat = db::share_catalog(views_test::two_schemas());
    SchemaTree tree;
    tree.set_catalog(cat);
    // A fresh tree has "main" expanded and every other schema collapsed.
    EXPECT_EQ(describe(tree), (std::vector<std::string>{"S main", "R main.v_top", "R main.albums",
                                                        "R main.artists", "S sales"}));
    tree.toggle_relation("main", "albums");
    tree.toggle_schema("sales");
    tree.toggle_relation("sales", "totals");
    EXPECT_EQ(describe(tree),
              (std::vector<std::string>{
                  "S main", "R main.v_top", "R main.albums",
                  "C main.albums album_id  PK  INTEGER #",  // PK and NOT NULL: only the PK mark
                  "C main.albums title \u00b7  TEXT T", "C main.albums released  DATE @",
                  "C main.albums price  NUMERIC(5,2) $", "C main.albums cover  BLOB B",
                  "C main.albums artist_id  INTEGER #", "R main.artists", "S sales",
                  "R sales.orders", "R sales.totals", "C sales.totals sum   B"}));
    // Collapsing keeps the relation's expansion for later; expand_schema never collapses.
    tree.toggle_schema("main");
    tree.expand_schema("sales");
    EXPECT_EQ(describe(tree)[0], "S main");
    EXPECT_EQ(describe(tree)[1], "S sales");
    tree.expand_schema("main");
    EXPECT_EQ(describe(tree)[3], "C main.albums album_id  PK  INTEGER #");
    // Expansion and selection survive a catalogue without those names.
    tree.select("main", "albums");
    tree.set_catalog(db::share_catalog(db::Catalog{}));
    EXPECT_TRUE(tree.rows().empty());
    tree.set_catalog(cat);
    EXPECT_TRUE(tree.relation_expanded("main", "albums"));
    EXPECT_EQ(tree.selection(), (db::RelationRef{"main", "albums"}));
    // A column name with a space keeps its whole name for finding its badge colour.
    tree.toggle_relation("sales", "orders");
    auto spaced = std::find_if(tree.rows().begin(), tree.rows().end(), [&tree](const TreeRow& r) {
        return r.kind == Kind::Column && tree.column_of(r).name == "first name";
    });
    ASSERT_NE(spaced, tree.rows().end());
    EXPECT_EQ(db::views::column_label(tree.column_of(*spaced)), "first name  VARCHAR(20)");
    EXPECT_EQ(db::views::type_glyph(tree.column_of(*spaced).type_class), "T");
}

// The rows for a catalogue and the tree's expansion state, flattened the plain way.
std::vector<std::string> model_rows(const db::Catalog& cat, const SchemaTree& state) {
    std::vector<std::string> out;
    for (const db::Schema& s : cat.schemas) {
        out.push_back("S " + s.name);
        if (!state.schema_expanded(s.name))
            continue;
        for (const db::Relation& r : s.relations) {
            out.push_back("R " + s.name + "." + r.name);
            if (!state.relation_expanded(s.name, r.name))
                continue;
            for (const db::Column& c : r.columns) {
                out.push_back("C " + s.name + "." + r.name + " " + db::views::column_label(c) +
                              " " + std::string(db::views::type_glyph(c.type_class)));
            }
        }
    }
    return out;
}

TEST(SchemaTreeTest, KeptRowsEqualAFreshBuildAfterEveryGesture) {
    const db::CatalogPtr base = db::share_catalog(views_test::two_schemas());
    db::Catalog changed_catalog = views_test::two_schemas();
    auto& main_relations = changed_catalog.schemas[0].relations;
    main_relations.erase(main_relations.begin() + 1);  // albums goes
    main_relations.push_back({"zeta", false, {views_test::column("z", "REAL")}, {}, {}, {}});
    changed_catalog.schemas.push_back({"extra", {{"only", true, {}, {}, {}, {}}}});
    const db::CatalogPtr changed = db::share_catalog(std::move(changed_catalog));
    const db::CatalogPtr empty = db::share_catalog(db::Catalog{});

    struct Gesture {
        const char* what;
        std::function<void(SchemaTree&)> apply;
        bool reload = false;
    };
    const std::vector<Gesture> gestures = {
        {"collapse main", [](SchemaTree& t) { t.toggle_schema("main"); }},
        {"expand main", [](SchemaTree& t) { t.toggle_schema("main"); }},
        {"open albums", [](SchemaTree& t) { t.toggle_relation("main", "albums"); }},
        {"expand sales", [](SchemaTree& t) { t.expand_schema("sales"); }},
        {"expand sales again", [](SchemaTree& t) { t.expand_schema("sales"); }},
        {"open orders", [](SchemaTree& t) { t.toggle_relation("sales", "orders"); }},
        {"open totals", [](SchemaTree& t) { t.toggle_relation("sales", "totals"); }},
        {"reload, same content",
         [](SchemaTree& t) { t.set_catalog(db::share_catalog(views_test::two_schemas())); }, true},
        {"reload, albums gone, zeta and extra added",
         [&](SchemaTree& t) { t.set_catalog(changed); }, true},
        {"open zeta", [](SchemaTree& t) { t.toggle_relation("main", "zeta"); }},
        {"expand extra", [](SchemaTree& t) { t.toggle_schema("extra"); }},
        {"close orders", [](SchemaTree& t) { t.toggle_relation("sales", "orders"); }},
        {"reload back, albums opens again", [&](SchemaTree& t) { t.set_catalog(base); }, true},
        {"reload to nothing", [&](SchemaTree& t) { t.set_catalog(empty); }, true},
        {"collapse sales while empty", [](SchemaTree& t) { t.toggle_schema("sales"); }},
        {"reload back", [&](SchemaTree& t) { t.set_catalog(base); }, true},
        {"open a relation that does not exist",
         [](SchemaTree& t) { t.toggle_relation("main", "x"); }},
        {"collapse main", [](SchemaTree& t) { t.toggle_schema("main"); }},
    };
    SchemaTree kept;
    kept.set_catalog(base);
    for (std::size_t n = 0; n < gestures.size(); ++n) {
        SCOPED_TRACE(gestures[n].what);
        gestures[n].apply(kept);
        // A fresh tree given the same expansion gestures, then the catalogue once.
        SchemaTree fresh;
        for (std::size_t i = 0; i <= n; ++i) {
            if (!gestures[i].reload)
                gestures[i].apply(fresh);
        }
        fresh.set_catalog(kept.catalog_handle());
        EXPECT_EQ(describe(kept), describe(fresh));
        EXPECT_EQ(kept.rows(), fresh.rows());
        EXPECT_EQ(describe(kept), model_rows(kept.catalog(), kept));
        // Setting the catalogue already shown keeps the rows as they are.
        const std::uint64_t now = kept.rows_version();
        kept.set_catalog(kept.catalog_handle());
        EXPECT_EQ(kept.rows_version(), now);
    }
}

TEST(SchemaTreeTest, HitsDependOnTheRowKindAndTheExpanderEdge) {
    SchemaTree tree;
    tree.set_catalog(db::share_catalog(views_test::two_schemas()));
    tree.set_rect({0, 100, 268, 400});
    tree.toggle_relation("main", "albums");
    const double top = 100 + tree.header_height();
    const double rh = tree.row_height();
    auto row_y = [&](int i) { return top + rh * i + rh / 2; };
    using HK = TreeHit::Kind;
    struct Case {
        double x, y;
        std::optional<TreeHit> want;
    };
    const Case cases[] = {
        {100, top - 1, std::nullopt},  // header
        {100, row_y(0), TreeHit{HK::ToggleSchema, "main", ""}},
        {30, row_y(2), TreeHit{HK::ToggleRelation, "main", "albums"}},
        {30.79, row_y(2), TreeHit{HK::ToggleRelation, "main", "albums"}},
        {31, row_y(2), TreeHit{HK::OpenRelation, "main", "albums"}},
        {5, row_y(4), TreeHit{HK::OpenRelation, "main", "albums"}},  // a column row
        {267.9, row_y(1), TreeHit{HK::OpenRelation, "main", "v_top"}},
        {268, row_y(1), std::nullopt},  // right edge
        {-1, row_y(1), std::nullopt},
        {100, row_y(10), TreeHit{HK::ToggleSchema, "sales", ""}},
        {100, row_y(11), std::nullopt},  // past the last row
        {100, 400, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tree.hit({c.x, c.y}), c.want) << c.x << "," << c.y;
    // Scrolled by two rows the same point lands two rows further down the list.
    tree.set_rect({0, 100, 268, 250});
    tree.scroll_rows(2);
    ASSERT_EQ(tree.first_row(), 2u);
    EXPECT_EQ(tree.hit({100, row_y(0)}), (TreeHit{HK::OpenRelation, "main", "albums"}));
}

TEST(SchemaTreeTest, ScrollingClampsToTheLastPageAndFollowsTheWheel) {
    SchemaTree tree;
    tree.set_catalog(db::share_catalog(views_test::two_schemas()));
    tree.set_rect({0, 0, 268, 26 + 24 * 4});  // four visible rows at the initial metrics
    tree.toggle_relation("main", "albums");
    ASSERT_EQ(tree.visible_rows(), 4u);
    ASSERT_EQ(tree.rows().size(), 11u);
    tree.scroll_rows(100);
    EXPECT_EQ(tree.first_row(), 7u);
    tree.scroll_rows(-3);
    EXPECT_EQ(tree.first_row(), 4u);
    velm_ui::event::WheelEvent w;
    w.unit = velm_ui::event::WheelEvent::Unit::Lines;
    w.dy = -1;
    EXPECT_TRUE(tree.scroll_by_wheel(w, {10, 10}));
    EXPECT_EQ(tree.first_row(), 1u);
    EXPECT_FALSE(tree.scroll_by_wheel(w, {10, 500}));
    EXPECT_EQ(tree.first_row(), 1u);
    tree.scroll_rows(-100);
    EXPECT_EQ(tree.first_row(), 0u);
}

TEST(SchemaTreeTest, BadgesFollowTheTypeClass) {
    using db::TypeClass;
    for (const auto& theme : {velm_ui::theme::Theme::light(), velm_ui::theme::Theme::dark()}) {
        EXPECT_EQ(db::views::type_badge_color(TypeClass::Blob, theme), theme.text_muted);
        // The date and time badge is an even blend of two accents, and the last check of the loop
        // makes sure it is not simply accent_d.
        EXPECT_EQ(db::views::type_badge_color(TypeClass::Temporal, theme),
                  db::views::mix(theme.colors.accent_d, theme.colors.accent_a, 0.5));
        EXPECT_EQ(db::views::type_badge_color(TypeClass::Decimal, theme), theme.control);
        EXPECT_NE(db::views::type_badge_color(TypeClass::Temporal, theme), theme.colors.accent_d);
    }
    EXPECT_EQ(db::views::type_glyph(TypeClass::Blob), "B");
    EXPECT_EQ(db::views::type_glyph(TypeClass::Temporal), "@");
    EXPECT_EQ(db::views::type_glyph(TypeClass::Other), "\u2022");
}

TEST(SchemaTreeTest, DrawingStaysInsideTheTreeAndShowsTheSelection) {
    const db::CatalogPtr cat = db::share_catalog(views_test::two_schemas());
    velm_ui::text_render::TextRenderer text;
    const auto theme = velm_ui::theme::Theme::light();
    QImage image(300, 400, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(theme.surface.r(), theme.surface.g(), theme.surface.b()));
    SchemaTree tree;
    tree.set_rect({0, 0, 268, 200});
    tree.select("main", "albums");
    tree.toggle_relation("main", "artists");
    {
        QPainter painter(&image);
        velm_ui::Scene scene(painter);
        tree.set_catalog(cat);
        tree.draw(scene, text, theme);
        scene.finish();
    }
    // The selected relation (third row) carries the control wash across its band.
    const int y = static_cast<int>(tree.header_height() + tree.row_height() * 2.5);
    EXPECT_NE(image.pixel(200, y), image.pixel(200, 1)) << "selection band missing";
    EXPECT_NE(image.pixel(200, y), image.pixel(200, y + static_cast<int>(tree.row_height())));
    // The badge of a column whose name holds a space is found by its whole name.
    QImage badges(300, 400, QImage::Format_ARGB32_Premultiplied);
    badges.fill(Qt::white);
    SchemaTree spaced;
    spaced.set_rect({0, 0, 268, 400});
    spaced.toggle_schema("main");
    spaced.toggle_schema("sales");
    spaced.toggle_relation("sales", "orders");
    {
        QPainter painter(&badges);
        velm_ui::Scene scene(painter);
        spaced.set_catalog(cat);
        spaced.draw(scene, text, theme);
        scene.finish();
    }
    // Rows: main, sales, orders, total, paid, first name.
    const int badge_y = static_cast<int>(spaced.header_height() + spaced.row_height() * 5.5);
    const auto want = theme.colors.accent_b;
    EXPECT_EQ(badges.pixel(35, badge_y), qRgb(want.r(), want.g(), want.b()));
    // Nothing below the visible rows.
    const QRgb ground = image.pixel(299, 399);
    for (int x = 0; x < 300; x += 7)
        EXPECT_EQ(image.pixel(x, 399), ground);
}

}  // namespace
