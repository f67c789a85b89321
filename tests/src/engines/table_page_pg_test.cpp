// Paging a whole PostgreSQL table: the shared cases on the test server.
#include <gtest/gtest.h>

#include "pg_test_server.h"
#include "table_page_cases.h"

namespace db::test {
namespace {

using PgPaging = PgTest;

TEST_F(PgPaging, SharedCases) {
    LiveConnectionPtr db = open_pg_or_fail(pg_record());
    ASSERT_TRUE(db);
    for (const char* table : {"single", "composite", "texts", "nokey"}) {
        paging::run(*db, std::string("DROP TABLE IF EXISTS ") + table);
    }
    paging::check_paging(*db, '"');
}

TEST_F(PgPaging, KeysOfAnyTypeTravelAsText) {
    LiveConnectionPtr db = open_pg_or_fail(pg_record());
    ASSERT_TRUE(db);
    paging::run(*db, "DROP TABLE IF EXISTS stamped");
    paging::run(*db,
                "CREATE TABLE stamped (at timestamptz, tag bytea, n numeric, "
                "PRIMARY KEY (at, tag, n))");
    paging::run(*db,
                "INSERT INTO stamped SELECT timestamptz '2024-01-01 00:00:00.123456+00' + "
                "(i % 9) * interval '1 microsecond', decode(lpad(to_hex(i), 4, '0'), 'hex'), "
                "i / 7.0 FROM generate_series(1, 100) AS i");
    paging::Walker w(*db, "stamped");
    EXPECT_EQ(w.walk(), paging::rows_of(*db, "SELECT * FROM stamped ORDER BY at, tag, n"));
}

TEST_F(PgPaging, TheCatalogueLoadsRightAfterAPage) {
    LiveConnectionPtr db = open_pg_or_fail(pg_record());
    ASSERT_TRUE(db);
    paging::run(*db, "DROP TABLE IF EXISTS after_page");
    paging::run(*db, "CREATE TABLE after_page (id int PRIMARY KEY)");
    paging::run(*db, "INSERT INTO after_page SELECT generate_series(1, 50)");
    paging::Walker w(*db, "after_page");
    w.move(PageMove::First);
    Outcome<Catalog> catalog = db->load_catalog();
    ASSERT_TRUE(catalog.ok()) << catalog.error();
    EXPECT_NE(catalog.value().find("public", "after_page"), nullptr);
    // Inside the user's transaction too.
    paging::run(*db, "BEGIN");
    paging::run(*db, "SELECT * FROM after_page");
    EXPECT_TRUE(db->load_catalog().ok());
    paging::run(*db, "ROLLBACK");
}

}  // namespace
}  // namespace db::test
