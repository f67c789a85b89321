// Paging a whole SQLite table: the shared cases, and a table without a declared key paged by its
// rowid.
#include <gtest/gtest.h>

#include "engines/live_connection.h"
#include "table_page_cases.h"

namespace db::test {
namespace {

LiveConnectionPtr memory() {
    Outcome<LiveConnectionPtr> opened = open_sqlite_memory();
    EXPECT_TRUE(opened.ok());
    return opened.ok() ? std::move(opened).value() : nullptr;
}

TEST(SqlitePaging, SharedCases) {
    LiveConnectionPtr db = memory();
    ASSERT_TRUE(db);
    paging::check_paging(*db, '"');
}

TEST(SqlitePaging, RowidTableIsPagedByItsHiddenKey) {
    LiveConnectionPtr db = memory();
    ASSERT_TRUE(db);
    // A column named rowid takes that name; the key reads the table's own under another.
    paging::run(*db, "CREATE TABLE t (rowid TEXT, v INTEGER)");
    paging::run(*db, paging::values_sql("t", 100,
                                        [](int i) { return "('x', " + std::to_string(i) + ")"; }));
    paging::Walker w(*db, "t");
    EXPECT_EQ(paging_key(*w.relation(), Engine::Sqlite), std::vector<std::string>{"_rowid_"});
    EXPECT_EQ(w.walk(), paging::rows_of(*db, "SELECT * FROM t ORDER BY _rowid_"));
    EXPECT_TRUE(w.pager().keyed());
    PageRead last = w.move(PageMove::Last);
    ASSERT_EQ(last.outcome.value().columns, (std::vector<std::string>{"rowid", "v"}));
    EXPECT_EQ(last.outcome.value().rows.back()[1], Cell::integer(99));
}

TEST(SqlitePaging, ViewsAndUnknownRelationsHaveNoKey) {
    LiveConnectionPtr db = memory();
    ASSERT_TRUE(db);
    paging::run(*db, "CREATE TABLE t (id INTEGER PRIMARY KEY)");
    paging::run(*db, "CREATE VIEW w AS SELECT id FROM t");
    paging::Walker w(*db, "w");
    EXPECT_TRUE(paging_key(*w.relation(), Engine::Sqlite).empty());
    EXPECT_TRUE(w.walk().empty());
    EXPECT_FALSE(w.pager().keyed());
}

}  // namespace
}  // namespace db::test
