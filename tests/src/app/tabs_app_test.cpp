// The tabs inside the running window (a host on the offscreen platform with the sample
// workspace): the shared editor text across two windows, wheel routing between the grid and the
// tree, opening a relation from the tree, and sorting the Data tab's grid.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/db_client_app.h"
#include "app/launch.h"
#include "doc/workspace.h"
#include "engines/sample.h"
#include "ui/app.h"
#include "ui/event.h"
#include "ui/host.h"

namespace db_client::app {
namespace {

using velm_ui::Point;
namespace event = velm_ui::event;

struct Window : ::testing::Test {
    velm_ui::app::App runtime{"org.velm.test.tabs"};
    DbClientApp* app = nullptr;
    std::unique_ptr<velm_ui::host::Host> host;

    void open(int width, int height) {
        auto root = build_default_workspace(LaunchMode::Default, {}, {});
        app = root.get();
        host = std::make_unique<velm_ui::host::Host>(runtime, std::move(root), nullptr);
        host->show(width, height);
        settle();
    }
    void TearDown() override {
        if (host)
            host->close();
    }
    void settle() { host->wait_idle(std::chrono::seconds(10)); }
    void move(Point p) {
        event::PointerMove m;
        m.position = p;
        host->dispatch(m);
    }
    void click(Point p) {
        move(p);
        event::PointerButtonEvent b;
        b.position = p;
        host->dispatch(b);
        b.pressed = false;
        host->dispatch(b);
        settle();
    }
    void wheel(Point p, double dy) {
        move(p);
        event::WheelEvent w;
        w.unit = event::WheelEvent::Unit::Pixels;
        w.dy = dy;
        w.position = p;
        host->dispatch(w);
        host->paint_now();
    }
    void run(std::string_view sql) {
        app->replace_editor_text(sql);
        app->run_editor_query();
        settle();
        host->paint_now();
    }
    // The centre of tree row `i` (rows counted from the first shown).
    Point tree_row(std::size_t i) const {
        const auto& tree = app->schema_tree_;
        return {tree.rect().x0 + 100, tree.rect().y0 + tree.header_height() +
                                          tree.row_height() * (static_cast<double>(i) + 0.5)};
    }
};

TEST_F(Window, ASnippetRowReplacesTheTextEveryWindowOnTheDocumentShows) {
    open(1280, 800);
    velm_crdt::Document& doc = *host->document();
    auto second = build_default_workspace(LaunchMode::Default, {}, {});
    second->sync_document(doc);
    ASSERT_EQ(second->query_tab_.editor().text(), app->query_tab_.editor().text());
    click(app->query_tab_.snippets_rect().center());
    ASSERT_TRUE(app->query_tab_.snippets_open());
    host->paint_now();
    const velm_ui::Rect snip = app->query_tab_.snippets_rect();
    click({snip.x0 + 20, snip.y1 + 2 + 4 * 28 + 14});
    const std::string_view want = db::sample_snippets()[4].sql;
    EXPECT_FALSE(app->query_tab_.snippets_open());
    EXPECT_EQ(app->query_tab_.editor().text(), want);
    EXPECT_EQ(db::read_editor_text(doc), want);
    second->sync_document(doc);
    EXPECT_EQ(second->query_tab_.editor().text(), want);
    // Typing in the other window reaches this one at its next synchronisation.
    second->query_tab_.editor().set_text("SELECT 1;");
    second->query_tab_.editor().commit();
    host->sync();
    EXPECT_EQ(app->query_tab_.editor().text(), "SELECT 1;");
}

TEST_F(Window, WheelScrollsTheGridUnderThePointerElseTheTree) {
    open(1280, 560);
    run("SELECT t1.name, t2.name FROM tracks t1, tracks t2");
    ASSERT_TRUE(app->session().query_result());
    ASSERT_EQ(app->session().query_result()->rows.size(), 225u);
    auto& grid = app->query_tab_.grid();
    const Point in_grid = grid.rect().center();
    wheel(in_grid, 24);
    EXPECT_EQ(grid.first_row(), 3u);
    wheel(in_grid, -48);
    EXPECT_EQ(grid.first_row(), 0u);
    // Over the tree the tree scrolls and the grid stays.
    app->schema_tree_.toggle_relation("main", "tracks");
    app->schema_tree_.toggle_relation("main", "invoices");
    host->paint_now();
    ASSERT_GT(app->schema_tree_.rows().size(), app->schema_tree_.visible_rows());
    wheel(tree_row(0), 24);
    EXPECT_EQ(app->schema_tree_.first_row(), 3u);
    EXPECT_EQ(grid.first_row(), 0u);
    // A click on the query grid's header sorts it; the scroll stays.
    wheel(in_grid, 24);
    const velm_ui::Rect g = grid.rect();
    click({g.x0 + grid.row_number_width() + 20, g.y0 + grid.header_height() / 2});
    EXPECT_EQ(grid.sort_column(), 0u);
    EXPECT_EQ(grid.first_row(), 3u);
}

TEST_F(Window, ClickingARelationBrowsesItAndAColumnRowOpensItsRelation) {
    open(1280, 800);
    host->paint_now();
    // Rows: main, track_catalog (a view), albums, artists, ...
    click(tree_row(2));
    ASSERT_TRUE(app->session().browse_target());
    EXPECT_EQ(app->session().browse_target()->relation, "albums");
    EXPECT_EQ(app->schema_tree_.selection(), (db::RelationRef{"main", "albums"}));
    EXPECT_TRUE(app->navigator_open());
    // The expander toggles instead of opening.
    const Point artists = tree_row(3);
    click({app->schema_tree_.rect().x0 + 30, artists.y});
    EXPECT_TRUE(app->schema_tree_.relation_expanded("main", "artists"));
    EXPECT_EQ(app->session().browse_target()->relation, "albums");
    click(tree_row(4));  // artists' first column
    EXPECT_EQ(app->session().browse_target()->relation, "artists");
    // The Data tab shows the page and sorts it by a header click.
    app->select_tab(db::ResultTab::Data);
    settle();
    host->paint_now();
    ASSERT_TRUE(app->session().page_result());
    const velm_ui::Rect g = app->data_grid_.rect();
    click({g.x0 + app->data_grid_.row_number_width() + 20,
           g.y0 + app->data_grid_.header_height() / 2});
    EXPECT_EQ(app->data_grid_.sort_column(), 0u);
    click({g.x0 + app->data_grid_.row_number_width() + 20,
           g.y0 + app->data_grid_.header_height() / 2});
    EXPECT_FALSE(app->data_grid_.sort_ascending());
}

TEST_F(Window, DividerAndHeightMenuRequestsFromAccessibilityTakeEffectUnprompted) {
    open(1280, 800);
    using velm_ui::a11y::SemanticKind;
    const double start = app->query_tab_.shown_height();
    ASSERT_TRUE(host->semantic_request("db.query-divider", {SemanticKind::Increment, {}}));
    settle();
    EXPECT_DOUBLE_EQ(app->query_tab_.shown_height(), start + 24);
    ASSERT_TRUE(host->semantic_request("db.query-divider", {SemanticKind::ShowMenu, {}}));
    settle();
    ASSERT_TRUE(app->height_menu_open());
    EXPECT_TRUE(host->semantic_request("db.decrease-query-height", {SemanticKind::Default, {}}));
    settle();
    EXPECT_FALSE(app->height_menu_open());
    EXPECT_DOUBLE_EQ(app->query_tab_.shown_height(), start);
    EXPECT_FALSE(app->has_pending_work());
}

TEST_F(Window, OpeningARelationInANarrowWindowClosesTheNavigator) {
    open(700, 800);
    app->set_navigator_open(true);
    settle();
    host->paint_now();
    ASSERT_TRUE(app->navigator_open());
    const Point where_tree_was = tree_row(0);
    for (const char* relation : {"tracks", "invoices", "customers", "albums"})
        app->schema_tree_.toggle_relation("main", relation);
    click(tree_row(2));
    EXPECT_EQ(app->session().browse_target()->relation, "albums");
    EXPECT_FALSE(app->navigator_open());
    // Once it has slid away, the wheel where it was is not the tree's (the Structure tab has no
    // grid to take it first).
    app->select_tab(db::ResultTab::Structure);
    settle();
    host->paint_now();
    ASSERT_GT(app->schema_tree_.rows().size(), app->schema_tree_.visible_rows());
    wheel(where_tree_was, 24);
    EXPECT_EQ(app->schema_tree_.first_row(), 0u);
}

}  // namespace
}  // namespace db_client::app
