// Staging edits over a page: what the view shows, what changes come out, and undo, against a
// three-row page keyed by its first column.
#include <gtest/gtest.h>

#include "views/staged_edits.h"
#include "views/table_editability.h"

namespace {

using db::Cell;
using db::ResultSet;
using db::RowChange;
using db::views::StagedEdits;
using RowState = StagedEdits::RowState;

ResultSet page() {
    ResultSet r;
    r.returns_rows = true;
    r.columns = {"id", "name", "score"};
    r.rows = {{Cell::integer(1), Cell::text("a"), Cell::real(1.5)},
              {Cell::integer(2), Cell::text("b"), Cell::null()},
              {Cell::integer(3), Cell::text("c"), Cell::real(3)}};
    return r;
}

TEST(StagedEdits, ChangesComeOutInViewOrderWithOriginalKeys) {
    const ResultSet p = page();
    StagedEdits s;
    EXPECT_TRUE(s.set_value(2, 1, "C", p));
    EXPECT_TRUE(s.set_value(0, 0, "10", p));  // the key itself: still found by its old value
    EXPECT_TRUE(s.set_value(0, 2, std::nullopt, p));
    const std::size_t added = s.add_row(p);
    EXPECT_EQ(added, 3u);
    EXPECT_TRUE(s.set_value(added, 1, "new", p));
    EXPECT_TRUE(s.delete_rows({1}, p));
    EXPECT_EQ(s.count(), 5u);  // three cells, one new row, one deleted row

    const StagedEdits::Changes c = s.changes(p, {0});
    ASSERT_EQ(c.changes.size(), 4u);
    EXPECT_EQ(c.rows, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(c.changes[0].kind, RowChange::Kind::Update);
    EXPECT_EQ(c.changes[0].key, (std::vector<Cell>{Cell::integer(1)}));
    using Values = std::vector<std::pair<std::size_t, std::optional<std::string>>>;
    EXPECT_EQ(c.changes[0].values, (Values{{0, "10"}, {2, std::nullopt}}));
    EXPECT_EQ(c.changes[1].kind, RowChange::Kind::Delete);
    EXPECT_EQ(c.changes[1].key, (std::vector<Cell>{Cell::integer(2)}));
    EXPECT_EQ(c.changes[2].values, (Values{{1, "C"}}));
    EXPECT_EQ(c.changes[3].kind, RowChange::Kind::Insert);
    EXPECT_EQ(c.changes[3].values, (Values{{1, "new"}}));

    const ResultSet v = s.view(p);
    ASSERT_EQ(v.rows.size(), 4u);
    EXPECT_EQ(v.rows[0][0], Cell::integer(10));  // typed over a number, shown as one
    EXPECT_EQ(v.rows[0][2], Cell::null());
    EXPECT_EQ(v.rows[3],
              (std::vector<Cell>{Cell::text("DEFAULT"), Cell::text("new"), Cell::text("DEFAULT")}));
    EXPECT_EQ(v.rows[2][1], Cell::text("C"));
    EXPECT_TRUE(s.set_value(2, 2, "2.5e1", p));
    EXPECT_FALSE(s.set_value(1, 2, "n/a", p));  // deleted: refused
    EXPECT_EQ(s.view(p).rows[2][2], Cell::real(25));
    EXPECT_TRUE(s.set_value(2, 2, "lots", p));
    EXPECT_EQ(s.view(p).rows[2][2], Cell::text("lots"));
    EXPECT_EQ(s.row_state(0, p), RowState::Changed);
    EXPECT_EQ(s.row_state(1, p), RowState::Deleted);
    EXPECT_EQ(s.row_state(3, p), RowState::New);
    EXPECT_TRUE(s.cell_changed(2, 1, p));
    EXPECT_FALSE(s.cell_changed(2, 0, p));
}

TEST(StagedEdits, UndoSameValuesAndRefusals) {
    const ResultSet p = page();
    StagedEdits s;
    // Writing back what the page holds stages nothing, and unstages an earlier edit.
    EXPECT_FALSE(s.set_value(0, 1, "a", p));
    EXPECT_FALSE(s.set_value(0, 2, "1.5", p));
    EXPECT_FALSE(s.set_value(1, 2, std::nullopt, p));
    EXPECT_TRUE(s.set_value(0, 1, "x", p));
    EXPECT_TRUE(s.set_value(0, 1, "a", p));
    EXPECT_TRUE(s.empty());
    // Out of range, or a deleted row.
    EXPECT_FALSE(s.set_value(9, 1, "x", p));
    EXPECT_FALSE(s.set_value(0, 9, "x", p));
    EXPECT_TRUE(s.delete_rows({2}, p));
    EXPECT_FALSE(s.delete_rows({2}, p));
    EXPECT_FALSE(s.set_value(2, 1, "x", p));
    // A new row deleted is simply gone.
    s.add_row(p);
    EXPECT_TRUE(s.delete_rows({3}, p));
    EXPECT_EQ(s.view_rows(p), 3u);

    // Undo walks back one edit at a time: drop of the new row, its adding, the delete, ...
    EXPECT_TRUE(s.undo());
    EXPECT_EQ(s.view_rows(p), 4u);
    EXPECT_TRUE(s.undo());
    EXPECT_EQ(s.view_rows(p), 3u);
    EXPECT_TRUE(s.undo());
    EXPECT_EQ(s.row_state(2, p), RowState::Unchanged);
    EXPECT_TRUE(s.undo());
    EXPECT_EQ(s.view(p).rows[0][1], Cell::text("x"));
    EXPECT_TRUE(s.undo());
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(s.undo());
}

TEST(TableEditability, ReasonsForReadOnly) {
    using db::Column;
    using db::Relation;
    using db::TypeClass;
    const ResultSet p = page();
    const Column id{"id", "integer", std::nullopt, true, true, TypeClass::Integer};
    const Column name{"name", "text", std::nullopt, false, false, TypeClass::Text};
    const Column blob{"score", "blob", std::nullopt, false, false, TypeClass::Blob};
    struct Case {
        const char* what;
        std::optional<Relation> relation;
        std::string reason;
    };
    Relation view{"v", true, {id, name}, {}, {}, std::nullopt};
    Relation keyless{
        "t", false, {Column{"id", "integer", std::nullopt, false, false, TypeClass::Integer}, name},
        {},  {},    std::nullopt};
    Relation hidden_key{
        "t",
        false,
        {Column{"other", "integer", std::nullopt, true, true, TypeClass::Integer}, name},
        {},
        {},
        std::nullopt};
    Relation binary_key{
        "t", false, {Column{"id", "blob", std::nullopt, true, true, TypeClass::Blob}},
        {},  {},    std::nullopt};
    const std::vector<Case> cases = {
        {"unknown", std::nullopt, "read-only: the table is not in the schema"},
        {"view", view, "read-only: a view"},
        {"no key", keyless, "read-only: no primary key"},
        {"key not shown", hidden_key, "read-only: the key column other is not shown"},
        {"binary key", binary_key, "read-only: the key is binary"},
    };
    for (const Case& c : cases) {
        const auto e = db::views::table_editability(c.relation ? &*c.relation : nullptr, p);
        EXPECT_FALSE(e.editable) << c.what;
        EXPECT_EQ(e.reason, c.reason) << c.what;
        EXPECT_FALSE(e.column_editable(1)) << c.what;
    }
    Relation table{"t", false, {id, name, blob}, {}, {}, std::nullopt};
    const auto e = db::views::table_editability(&table, p);
    EXPECT_TRUE(e.editable);
    EXPECT_EQ(e.key_columns, (std::vector<std::size_t>{0}));
    EXPECT_TRUE(e.column_editable(0));
    EXPECT_TRUE(e.column_editable(1));
    EXPECT_FALSE(e.column_editable(2));  // binary
    // A SQLite column declared without a type takes any value: edited as text.
    const Column untyped{"score", "", std::nullopt, false, false, TypeClass::Blob};
    Relation loose_types{"t", false, {id, name, untyped}, {}, {}, std::nullopt};
    EXPECT_TRUE(db::views::table_editability(&loose_types, p).column_editable(2));

    // Without a declared key, a key read beside the page (a SQLite rowid) names the rows; a
    // declared key is used before it.
    const auto by_rowid = db::views::table_editability(&keyless, p, {"rowid"});
    EXPECT_TRUE(by_rowid.editable);
    EXPECT_TRUE(by_rowid.key_columns.empty());
    EXPECT_EQ(by_rowid.key_beside, (std::vector<std::string>{"rowid"}));
    EXPECT_TRUE(by_rowid.column_editable(0));
    EXPECT_FALSE(db::views::table_editability(&view, p, {"rowid"}).editable);
    EXPECT_TRUE(db::views::table_editability(&table, p, {"rowid"}).key_beside.empty());
}

TEST(StagedEdits, KeysBesideThePageNameTheRows) {
    const ResultSet p = page();
    StagedEdits s;
    EXPECT_TRUE(s.set_value(1, 1, "B", p));
    EXPECT_TRUE(s.delete_rows({2}, p));
    const std::vector<std::vector<Cell>> rowids = {
        {Cell::integer(101)}, {Cell::integer(102)}, {Cell::integer(103)}};
    const StagedEdits::Changes c = s.changes(p, {}, &rowids);
    ASSERT_EQ(c.changes.size(), 2u);
    EXPECT_EQ(c.changes[0].key, (std::vector<Cell>{Cell::integer(102)}));
    EXPECT_EQ(c.changes[1].kind, RowChange::Kind::Delete);
    EXPECT_EQ(c.changes[1].key, (std::vector<Cell>{Cell::integer(103)}));
}

}  // namespace
