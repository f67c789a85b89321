// The grids inside the running window (offscreen, the sample workspace): focus moving between
// the editor and a grid, copying a selection through the clipboard, the context menu, the value
// viewer, read-only relations, the question asked when leaving staged edits or closing the
// window, Apply inside the user's own transaction, editing on another page, the server's sort and
// the order of Escape.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>
#include <chrono>
#include <memory>

#include "app/db_client_app.h"
#include "app/launch.h"
#include "ui/app.h"
#include "ui/clipboard.h"
#include "ui/event.h"
#include "ui/host.h"

namespace db_client::app {
namespace {

using velm_ui::Point;
namespace event = velm_ui::event;

struct GridWindow : ::testing::Test {
    velm_ui::app::App runtime{"org.velm.test.grid"};
    DbClientApp* app = nullptr;
    std::unique_ptr<velm_ui::host::Host> host;

    void SetUp() override {
        auto root = build_default_workspace(LaunchMode::Default, {}, {});
        app = root.get();
        host = std::make_unique<velm_ui::host::Host>(runtime, std::move(root), nullptr);
        host->show(1280, 800);
        settle();
    }
    void TearDown() override { host->close(); }
    void settle() {
        host->wait_idle(std::chrono::seconds(10));
        host->paint_now();
    }
    void press(Point p, int clicks = 1, event::PointerButton button = event::PointerButton::Primary,
               bool shift = false) {
        event::PointerMove m;
        m.position = p;
        host->dispatch(m);
        event::PointerButtonEvent b;
        b.position = p;
        b.click_count = clicks;
        b.button = button;
        b.modifiers.shift = shift;
        host->dispatch(b);
        b.pressed = false;
        host->dispatch(b);
        settle();
    }
    void key(event::NamedKey named, bool shift = false, bool control = false) {
        event::KeyEvent k;
        k.has_named = true;
        k.named = named;
        k.modifiers.shift = shift;
        k.modifiers.control = control;
        host->dispatch(k);
        host->paint_now();
    }
    void chord(const char* text, bool shift = false) {
        event::KeyEvent k;
        k.text = text;
        k.modifiers.control = true;
        k.modifiers.shift = shift;
        host->dispatch(k);
        host->paint_now();
    }
    void type(const char* text) {
        event::KeyEvent k;
        k.text = text;
        host->dispatch(k);
        host->paint_now();
    }
    void run(std::string_view sql) {
        app->replace_editor_text(sql);
        app->run_editor_query();
        if (app->pending_destructive())
            app->confirm_pending();
        settle();
    }
    Point query_cell(std::size_t row, std::size_t column) {
        return app->query_tab_.grid().cell_rect({row, column}).center();
    }
    // Closes the window as its title bar would; whether the close went through.
    bool close_window() {
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (w->isVisible())
                return w->close();
        }
        return false;
    }
    void stage_genre_edit() {
        open_data("genres");
        press(data_cell(0, 1));
        type("Z");
        key(event::NamedKey::Enter);
        ASSERT_TRUE(app->table_editor().has_changes());
    }
    Point data_cell(std::size_t row, std::size_t column) {
        return app->data_grid_.cell_rect({row, column}).center();
    }
    void open_data(std::string_view relation) {
        app->open_relation("main", relation);
        app->select_tab(db::ResultTab::Data);
        settle();
    }
};

TEST_F(GridWindow, FocusMovesBetweenEditorAndGridAndCopiesTheSelection) {
    run("SELECT 1 AS a, 'x' AS b UNION ALL SELECT 2, 'tab\there' UNION ALL SELECT 3, NULL");
    press(query_cell(0, 0));
    EXPECT_EQ(app->grid_focus(), DbClientApp::GridFocus::Query);
    EXPECT_FALSE(app->query_tab_.editor().focused());
    key(event::NamedKey::Down, true);
    key(event::NamedKey::Right, true);
    chord("c");
    EXPECT_EQ(velm_ui::clipboard::text(), "1\tx\n2\t\"tab\there\"");
    // The menu key opens the menu; its fourth item copies JSON.
    key(event::NamedKey::Menu);
    ASSERT_TRUE(app->grid_menu().is_open());
    for (int i = 0; i < 3; ++i)
        key(event::NamedKey::Down);
    key(event::NamedKey::Enter);
    EXPECT_FALSE(app->grid_menu().is_open());
    EXPECT_EQ(velm_ui::clipboard::text(),
              "[\n  {\"a\": 1, \"b\": \"x\"},\n  {\"a\": 2, \"b\": \"tab\\there\"}\n]");
    // Control+A then Control+C: every cell, NULL as an empty field.
    chord("a");
    chord("c");
    EXPECT_EQ(velm_ui::clipboard::text(), "1\tx\n2\t\"tab\there\"\n3\t");
    // Escape gives focus back to the editor, which takes the keys again.
    key(event::NamedKey::Escape);
    EXPECT_EQ(app->grid_focus(), DbClientApp::GridFocus::None);
    EXPECT_TRUE(app->query_tab_.editor().focused());
    // A click on the editor takes focus from the grid too.
    press(query_cell(0, 0));
    press(app->query_tab_.editor().rect().center());
    EXPECT_EQ(app->grid_focus(), DbClientApp::GridFocus::None);
    // A header click still sorts and leaves the cursor alone.
    const velm_ui::Rect g = app->query_tab_.grid().rect();
    press({query_cell(0, 0).x, g.y0 + app->query_tab_.grid().header_height() / 2});
    EXPECT_EQ(app->query_tab_.grid().sort_column(), 0u);
}

// The row numbers select rows as shown: a click one row, Shift+click the rows from the anchor's.
TEST_F(GridWindow, RowNumbersSelectRowsAsShown) {
    using db::views::GridRange;
    run("SELECT 3 AS n, 'c' AS t UNION ALL SELECT 1, 'a' UNION ALL SELECT 2, 'b' UNION ALL "
        "SELECT 4, 'd'");
    const auto& grid = app->query_tab_.grid();
    const auto number = [&](std::size_t row) {
        return Point{grid.rect().x0 + grid.row_number_width() / 2,
                     grid.cell_rect({row, 0}).center().y};
    };
    struct Step {
        Point at;
        bool shift;
        GridRange want;  // rows first..last, columns first..last
    };
    const Step steps[] = {
        {number(1), false, {1, 1, 0, 1}},
        {number(3), true, {1, 3, 0, 1}},
        {number(0), true, {0, 1, 0, 1}},
        {number(2), false, {2, 2, 0, 1}},
        {query_cell(1, 1), false, {1, 1, 1, 1}},
        {number(3), true, {1, 3, 0, 1}},  // from the cell's row, whole rows
    };
    for (const Step& step : steps) {
        press(step.at, 1, event::PointerButton::Primary, step.shift);
        EXPECT_EQ(app->grid_focus(), DbClientApp::GridFocus::Query);
        ASSERT_TRUE(app->grid_cursor(DbClientApp::GridFocus::Query).selection());
        const GridRange got = *app->grid_cursor(DbClientApp::GridFocus::Query).selection();
        EXPECT_EQ(got, step.want) << got.first_row << ".." << got.last_row << " x "
                                  << got.first_column << ".." << got.last_column;
    }
    chord("c");
    EXPECT_EQ(velm_ui::clipboard::text(), "1\ta\n2\tb\n4\td");
    // Sorted by n, the numbers still count the rows as shown: the first is n = 1.
    const velm_ui::Rect g = grid.rect();
    press({query_cell(0, 0).x, g.y0 + grid.header_height() / 2});
    ASSERT_EQ(grid.sort_column(), 0u);
    press(number(0));
    chord("c");
    EXPECT_EQ(velm_ui::clipboard::text(), "1\ta");
    // A right click on a number outside the selection selects that row for the menu.
    press(number(3), 1, event::PointerButton::Secondary);
    ASSERT_TRUE(app->grid_menu().is_open());
    EXPECT_EQ(*app->grid_cursor(DbClientApp::GridFocus::Query).selection(),
              (GridRange{3, 3, 0, 1}));
}

TEST_F(GridWindow, ValueViewerShowsTheWholeValue) {
    run("SELECT '{\"a\":[1,2],\"b\":\"" + std::string(100, 'y') + "\"}' AS j");
    press(query_cell(0, 0), 2);  // a double click on a read-only cell
    ASSERT_TRUE(app->value_viewer().is_open());
    EXPECT_EQ(app->value_viewer().content().kind, db::views::ViewerContent::Kind::Json);
    EXPECT_EQ(app->value_viewer().content().body,
              "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": \"" + std::string(100, 'y') + "\"\n}");
    EXPECT_TRUE(host->semantic_request("db.value-viewer.copy", {}));
    EXPECT_EQ(velm_ui::clipboard::text(), app->value_viewer().content().body);
    key(event::NamedKey::Escape);
    EXPECT_FALSE(app->value_viewer().is_open());
    EXPECT_EQ(app->grid_focus(), DbClientApp::GridFocus::Query);  // still on the grid
    key(event::NamedKey::Enter);  // Enter on a read-only grid views too
    EXPECT_TRUE(app->value_viewer().is_open());
}

TEST_F(GridWindow, AViewIsReadOnlyAndSaysWhy) {
    open_data("track_catalog");
    EXPECT_EQ(app->table_editor().line_text(), "read-only: a view");
    press(data_cell(0, 0));
    key(event::NamedKey::F2);
    EXPECT_FALSE(app->table_editor().editing());
    type("z");
    key(event::NamedKey::Delete);
    EXPECT_FALSE(app->table_editor().has_changes());
    key(event::NamedKey::Enter);  // views the value instead
    EXPECT_TRUE(app->value_viewer().is_open());
    key(event::NamedKey::Escape);
}

// A SQLite table without a declared key is edited by the rowid its pages are read by, on any
// page: moving on with staged edits asks first, and after Apply the same page is read again.
TEST_F(GridWindow, ARowidTableEditsOnItsSecondPage) {
    run("CREATE TABLE loose (name TEXT)");
    run("INSERT INTO loose WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
        "WHERE i < 250) SELECT 'v' || i FROM n");
    open_data("loose");
    ASSERT_TRUE(app->table_editor().editability().editable)
        << app->table_editor().editability().reason;
    EXPECT_TRUE(host->semantic_request("db.data.page:next", {}));
    settle();
    ASSERT_EQ(app->session().page_offset(), 100u);
    press(data_cell(0, 0));
    type("Z");
    key(event::NamedKey::Enter);
    ASSERT_TRUE(app->table_editor().has_changes());
    // Another page with the edit staged: asked, and Cancel stays on this one.
    EXPECT_TRUE(host->semantic_request("db.data.page:next", {}));
    settle();
    ASSERT_TRUE(app->table_editor().leave_prompt_open());
    key(event::NamedKey::Escape);
    settle();
    EXPECT_EQ(app->session().page_offset(), 100u);
    EXPECT_TRUE(app->table_editor().has_changes());
    chord("s");  // Apply, through the confirmation
    ASSERT_TRUE(app->pending_destructive());
    EXPECT_NE(app->pending_destructive()->find("WHERE \"rowid\" = ?2"), std::string::npos)
        << *app->pending_destructive();
    app->confirm_pending();
    settle();
    settle();
    EXPECT_FALSE(app->table_editor().has_changes());
    EXPECT_EQ(app->session().page_offset(), 100u);
    ASSERT_TRUE(app->session().page_result());
    EXPECT_EQ(app->session().page_result()->rows[0][0], db::Cell::text("Z"));
    run("SELECT name FROM loose WHERE rowid = 101");
    ASSERT_TRUE(app->session().query_result());
    EXPECT_EQ(app->session().query_result()->rows.at(0).at(0), db::Cell::text("Z"));
}

// The focused grid's Page Down reaches the pager from the page's last row. A header click sorts
// on the server and starts at the first page; the cursor keeps its place and a selection made
// over the rows before goes.
TEST_F(GridWindow, PagesAndServerSortKeepTheCursorSane) {
    run("CREATE TABLE many (id INTEGER PRIMARY KEY, name TEXT)");
    run("INSERT INTO many WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
        "WHERE i < 250) SELECT i, 'v' || (i % 7) FROM n");
    open_data("many");
    // Page Down moves the cursor down the page, and from its last row on to the next page.
    press(data_cell(0, 0));
    int presses = 0;
    while (app->session().page_offset() == 0 && presses++ < 20) {
        key(event::NamedKey::PageDown);
        settle();
    }
    ASSERT_EQ(app->session().page_offset(), 100u);
    EXPECT_GT(presses, 1);
    press(data_cell(2, 1));
    key(event::NamedKey::Down, true);
    ASSERT_TRUE(app->grid_cursor(DbClientApp::GridFocus::Data).selection());
    EXPECT_EQ(app->grid_cursor(DbClientApp::GridFocus::Data).selection()->last_row, 3u);
    const velm_ui::Rect header = app->data_grid_.cell_rect({0, 1});
    press({header.center().x, header.y0 - 8});
    settle();
    ASSERT_TRUE(app->session().pager().order());
    EXPECT_EQ(app->session().pager().order()->column, app->session().page_result()->columns[1]);
    EXPECT_EQ(app->session().page_offset(), 0u);
    ASSERT_TRUE(app->grid_cursor(DbClientApp::GridFocus::Data).cursor());
    EXPECT_EQ(*app->grid_cursor(DbClientApp::GridFocus::Data).cursor(),
              (db::views::GridCell{3, 1}));
    EXPECT_EQ(app->grid_cursor(DbClientApp::GridFocus::Data).selection()->first_row, 3u);
    EXPECT_EQ(app->grid_cursor(DbClientApp::GridFocus::Data).selection()->last_row, 3u);
}

// Escape cancels a running export before it closes the value viewer or ends cell editing.
TEST_F(GridWindow, EscapeCancelsAnExportBeforeThePanels) {
    const std::string dir = ::testing::TempDir();
    open_data("genres");
    press(data_cell(0, 1));
    key(event::NamedKey::Enter, true);  // Shift+Enter views any cell
    ASSERT_TRUE(app->value_viewer().is_open());
    ASSERT_TRUE(app->session().export_relation(dir + "/grid_escape_viewer.csv"));
    key(event::NamedKey::Escape);
    EXPECT_TRUE(app->session().status().text.starts_with("Cancelling"))
        << app->session().status().text;
    EXPECT_TRUE(app->value_viewer().is_open());
    key(event::NamedKey::Escape);
    EXPECT_FALSE(app->value_viewer().is_open());
    settle();

    key(event::NamedKey::F2);
    ASSERT_TRUE(app->table_editor().editing());
    ASSERT_TRUE(app->session().export_relation(dir + "/grid_escape_edit.csv"));
    key(event::NamedKey::Escape);
    EXPECT_TRUE(app->session().status().text.starts_with("Cancelling"))
        << app->session().status().text;
    EXPECT_TRUE(app->table_editor().editing());
    key(event::NamedKey::Escape);
    EXPECT_FALSE(app->table_editor().editing());
    settle();
}

TEST_F(GridWindow, LeavingStagedEditsAsksAndCancelKeepsThem) {
    open_data("genres");
    press(data_cell(0, 1));
    type("Z");  // typing replaces the value
    key(event::NamedKey::Enter);
    ASSERT_TRUE(app->table_editor().has_changes());
    EXPECT_EQ(app->table_editor().line_text(), "1 change");
    app->open_relation("main", "artists");
    settle();
    ASSERT_TRUE(app->table_editor().leave_prompt_open());
    EXPECT_EQ(app->session().browse_target()->relation, "genres");
    key(event::NamedKey::Escape);  // Cancel
    EXPECT_FALSE(app->table_editor().leave_prompt_open());
    EXPECT_TRUE(app->table_editor().has_changes());
    // Asked again, Discard through accessibility: the staging goes and the relation opens.
    app->open_relation("main", "artists");
    settle();
    ASSERT_TRUE(app->table_editor().leave_prompt_open());
    EXPECT_TRUE(host->semantic_request("db.leave.discard", {}));
    settle();
    EXPECT_FALSE(app->table_editor().leave_prompt_open());
    EXPECT_FALSE(app->table_editor().has_changes());
    EXPECT_EQ(app->session().browse_target()->relation, "artists");
}

// Closing the window with staged edits asks first; Cancel keeps the window and the staging,
// Discard lets the window close.
TEST_F(GridWindow, ClosingTheWindowWithStagedEditsAsksAndDiscardCloses) {
    stage_genre_edit();
    EXPECT_FALSE(close_window());
    settle();
    ASSERT_TRUE(app->table_editor().leave_prompt_open());
    EXPECT_TRUE(host->semantic_request("db.leave.cancel", {}));
    settle();
    EXPECT_FALSE(app->table_editor().leave_prompt_open());
    EXPECT_TRUE(app->table_editor().has_changes());
    EXPECT_FALSE(host->closed());
    EXPECT_FALSE(close_window());
    settle();
    ASSERT_TRUE(app->table_editor().leave_prompt_open());
    EXPECT_TRUE(host->semantic_request("db.leave.discard", {}));
    host->process_events();
    EXPECT_TRUE(host->closed());
}

// Apply closes the window once the staging is written; a window with nothing staged closes
// without a question.
TEST_F(GridWindow, ClosingTheWindowAppliesFirstWhenAsked) {
    stage_genre_edit();
    EXPECT_FALSE(close_window());
    settle();
    EXPECT_TRUE(host->semantic_request("db.leave.apply", {}));
    settle();
    ASSERT_TRUE(app->pending_destructive());
    app->confirm_pending();
    for (int i = 0; i < 50 && !host->closed(); ++i)
        settle();
    EXPECT_TRUE(host->closed());
}

TEST_F(GridWindow, ClosingTheWindowWithNothingStagedDoesNotAsk) {
    open_data("genres");
    EXPECT_TRUE(close_window());
    EXPECT_TRUE(host->closed());
}

const velm_ui::host::AccessEntry* find_role(const velm_ui::host::AccessEntry& e,
                                            velm_ui::a11y::Role role) {
    if (e.node.role == role)
        return &e;
    for (const auto& c : e.children) {
        if (const auto* f = find_role(c, role))
            return f;
    }
    return nullptr;
}

// The context menu is a menu of the window while open; its items take presses as a click would.
TEST_F(GridWindow, TheGridMenuIsAnAccessibleMenuWhoseItemsPress) {
    using velm_ui::a11y::Role;
    open_data("genres");
    press(data_cell(0, 1));
    EXPECT_EQ(find_role(host->access_tree(), Role::Menu), nullptr);
    EXPECT_FALSE(host->semantic_request("db.grid-menu.copy", {})) << "no menu open";
    EXPECT_TRUE(
        host->semantic_request("db.data-cursor", {velm_ui::a11y::SemanticKind::ShowMenu, {}}));
    settle();
    velm_ui::host::AccessEntry tree = host->access_tree();
    const velm_ui::host::AccessEntry* menu = find_role(tree, Role::Menu);
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> items;
    for (const auto& item : menu->children) {
        EXPECT_EQ(item.node.role, Role::MenuItem);
        items.push_back(item.node.label + "=" + item.node.id.value_or(""));
    }
    EXPECT_EQ(items, (std::vector<std::string>{
                         "Copy=db.grid-menu.copy",
                         "Copy with headers=db.grid-menu.copy-with-headers",
                         "Copy as CSV=db.grid-menu.copy-csv",
                         "Copy as JSON=db.grid-menu.copy-json",
                         "Copy as INSERT statements=db.grid-menu.copy-insert",
                         "View value=db.grid-menu.view-value",
                         "Set NULL=db.grid-menu.set-null",
                         "Delete rows=db.grid-menu.delete-rows",
                     }));
    // A press on the node (as an assistive technology's action) copies and closes the menu.
    const std::string value = db::cell_text(app->session().page_result()->rows[0][1]);
    EXPECT_TRUE(host->act_on(menu->children[0], velm_ui::a11y::SemanticKind::Press));
    settle();
    EXPECT_FALSE(app->grid_menu().is_open());
    EXPECT_EQ(velm_ui::clipboard::text(), value);
    // By identifier: Set NULL stages the edit.
    EXPECT_TRUE(
        host->semantic_request("db.data-cursor", {velm_ui::a11y::SemanticKind::ShowMenu, {}}));
    settle();
    EXPECT_FALSE(host->semantic_request("db.grid-menu.nothing", {}));
    EXPECT_TRUE(host->semantic_request("db.grid-menu.set-null", {}));
    settle();
    EXPECT_FALSE(app->grid_menu().is_open());
    EXPECT_EQ(app->table_editor().line_text(), "1 change");
    EXPECT_EQ(find_role(host->access_tree(), Role::Menu), nullptr);
}

TEST_F(GridWindow, EditingKeysOnTheDataTab) {
    open_data("genres");
    const TableEditor& editor = app->table_editor();
    press(data_cell(0, 1));
    key(event::NamedKey::F2);
    ASSERT_TRUE(editor.editing());
    type("x");
    key(event::NamedKey::Escape);  // cancels: nothing staged
    EXPECT_FALSE(editor.editing());
    EXPECT_FALSE(editor.has_changes());
    type("q");  // typing starts editing with what was typed
    ASSERT_TRUE(editor.editing());
    EXPECT_EQ(editor.input().text(), "q");
    key(event::NamedKey::Tab);  // commits and moves on
    EXPECT_FALSE(editor.editing());
    EXPECT_EQ(editor.shown().rows[0][1], db::Cell::text("q"));
    EXPECT_EQ(*app->grid_cursor(DbClientApp::GridFocus::Data).cursor(),
              (db::views::GridCell{0, 1}));
    key(event::NamedKey::Down);
    chord("n", true);  // Control+Shift+N
    EXPECT_EQ(editor.shown().rows[1][1], db::Cell::null());
    key(event::NamedKey::Down);
    key(event::NamedKey::Delete);
    EXPECT_EQ(editor.staged().row_state(2, editor.base()),
              db::views::StagedEdits::RowState::Deleted);
    chord("i");
    const std::size_t rows = editor.base().rows.size();
    EXPECT_EQ(editor.shown().rows.size(), rows + 1);
    EXPECT_EQ(app->grid_cursor(DbClientApp::GridFocus::Data).cursor()->row, rows);
    EXPECT_EQ(editor.line_text(), "4 changes");
    // The accessibility tree reports the cursor, and the table line's count.
    const auto tree = app->accessibility();
    ASSERT_TRUE(tree.has_value());
    std::vector<const velm_ui::a11y::AccessNode*> stack{&*tree};
    const velm_ui::a11y::AccessNode* cursor = nullptr;
    while (!stack.empty()) {
        const auto* n = stack.back();
        stack.pop_back();
        if (n->id == "db.data-cursor")
            cursor = n;
        for (const auto& c : n->children)
            stack.push_back(&c);
    }
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->label, "Row " + std::to_string(rows + 1) + ", genre_id");
    EXPECT_TRUE(cursor->states.focused);
    // Control+Z walks back: the new row, the delete, the NULL, the edit.
    for (int i = 0; i < 4; ++i)
        chord("z");
    EXPECT_FALSE(editor.has_changes());
    // Copy as INSERT statements from the menu, for the relation shown.
    key(event::NamedKey::Home, false, true);
    key(event::NamedKey::Right, true);
    key(event::NamedKey::F10, true);  // Shift+F10
    ASSERT_TRUE(app->grid_menu().is_open());
    for (int i = 0; i < 4; ++i)
        key(event::NamedKey::Down);
    key(event::NamedKey::Enter);
    const auto& first = editor.base().rows[0];
    EXPECT_EQ(velm_ui::clipboard::text(),
              "INSERT INTO \"main\".\"genres\" (\"genre_id\", \"name\") VALUES (" +
                  db::cell_text(first[0]) + ", '" + db::cell_text(first[1]) + "');\n");
}

TEST_F(GridWindow, AFailedApplyNamesItsRowAndKeepsTheStaging) {
    open_data("genres");
    press(data_cell(1, 1));
    type("x");
    key(event::NamedKey::Enter);
    app->set_cell_value({2, 1}, db::cell_text(app->session().page_result()->rows[0][1]));
    chord("s");
    app->confirm_pending();
    settle();
    EXPECT_EQ(app->session().status().kind, db::StatusKind::Error);
    EXPECT_EQ(app->table_editor().line_text(), "2 changes");
    const auto& staged = app->table_editor().staged();
    EXPECT_EQ(staged.error_row(), 2u);
    const std::string key = db::cell_text(app->session().page_result()->rows[2][0]);
    EXPECT_EQ(staged.error().rfind("Row genre_id = " + key + ": UNIQUE constraint failed", 0), 0u)
        << staged.error();
    EXPECT_EQ(app->session().page_result()->rows[1][1], app->table_editor().base().rows[1][1]);
}

TEST_F(GridWindow, ApplyInsideTheUsersTransactionCommitsNothing) {
    run("BEGIN");
    open_data("genres");
    const std::string before = db::cell_text(app->session().page_result()->rows[0][1]);
    press(data_cell(0, 1));
    key(event::NamedKey::F2);
    ASSERT_TRUE(app->table_editor().editing());
    app->table_editor().input().set_text("Inside");
    key(event::NamedKey::Enter);
    chord("s");
    ASSERT_TRUE(app->pending_destructive().has_value());
    EXPECT_NE(app->pending_destructive()->find("UPDATE \"main\".\"genres\" SET \"name\" = ?1 WHERE "
                                               "\"genre_id\" = ?2;"),
              std::string::npos);
    app->confirm_pending();
    settle();
    settle();
    EXPECT_EQ(app->session().status().text,
              "Changes applied inside the open transaction: COMMIT to keep them");
    EXPECT_FALSE(app->table_editor().has_changes());
    EXPECT_EQ(app->session().page_result()->rows[0][1], db::Cell::text("Inside"));
    run("ROLLBACK");
    run("SELECT name FROM genres ORDER BY genre_id LIMIT 1");
    EXPECT_EQ(db::cell_text(app->session().query_result()->rows[0][0]), before);
}

}  // namespace
}  // namespace db_client::app
