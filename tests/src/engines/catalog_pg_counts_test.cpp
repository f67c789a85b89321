// Row counts that do no harm on a busy server: none inside the user's transaction (where their
// locks would stay until COMMIT), a time limit on each outside it, and a catalogue reload that
// leaves the user's transaction as it found it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pg_test_server.h"

namespace db::test {
namespace {

class PgRowCounts : public PgTest {};

std::optional<std::uint64_t> count_in(const Catalog& catalog, const std::string& table) {
    const Relation* relation = catalog.find("public", table);
    EXPECT_TRUE(relation) << table;
    return relation ? relation->row_count : std::nullopt;
}

std::string single_text(LiveConnection& live, const std::string& sql) {
    ResultSet result = exec(live, sql);
    return result.rows.size() == 1 && result.rows[0].size() == 1 ? text_of(result.rows[0][0])
                                                                 : "(no single value)";
}

TEST_F(PgRowCounts, InsideTheUsersTransactionNothingIsCountedAndOthersDdlGoesOn) {
    LiveConnectionPtr live = open_pg_or_fail(pg_record());
    LiveConnectionPtr other = open_pg_or_fail(pg_record());
    ASSERT_TRUE(live && other);
    exec(*live, "CREATE TABLE tx_kept (x int)");
    exec(*live, "INSERT INTO tx_kept VALUES (1), (2), (3)");
    exec(*live, "CREATE TABLE tx_untouched (x int)");
    ASSERT_TRUE(live->load_catalog().ok());

    exec(*live, "BEGIN");
    exec(*live, "INSERT INTO tx_kept VALUES (4)");
    exec(*live, "CREATE TABLE tx_new (x int)");
    Outcome<Catalog> inside = live->load_catalog();
    ASSERT_TRUE(inside.ok()) << inside.error();
    EXPECT_EQ(count_in(inside.value(), "tx_kept"), 3u) << "the count of the last load stays";
    EXPECT_EQ(count_in(inside.value(), "tx_untouched"), 0u);
    EXPECT_EQ(count_in(inside.value(), "tx_new"), std::nullopt);

    // A count in the transaction would hold its table's lock until COMMIT.
    exec(*other, "SET lock_timeout = '3s'");
    Outcome<ResultSet> altered = other->run_statement("ALTER TABLE tx_untouched ADD COLUMN y int");
    EXPECT_TRUE(altered.ok()) << altered.error();

    exec(*live, "COMMIT");
    Outcome<Catalog> after = live->load_catalog();
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(count_in(after.value(), "tx_kept"), 4u);
    EXPECT_EQ(count_in(after.value(), "tx_new"), 0u);
}

TEST_F(PgRowCounts, ACountThatCannotFinishInTimeIsLeftOutAndTheSessionTimeoutIsKept) {
    LiveConnectionPtr live = open_pg_or_fail(pg_record());
    LiveConnectionPtr holder = open_pg_or_fail(pg_record());
    ASSERT_TRUE(live && holder);
    exec(*live, "CREATE TABLE slow_to_count (x int)");
    exec(*live, "INSERT INTO slow_to_count VALUES (1)");
    exec(*live, "CREATE TABLE quick_to_count (x int)");
    exec(*live, "INSERT INTO quick_to_count VALUES (1), (2)");
    // The holder's lock makes the count wait; the server ends the holder after 20 s, so a load
    // without a time limit of its own would wait that long and then count.
    exec(*holder, "SET idle_in_transaction_session_timeout = '20s'");
    exec(*holder, "BEGIN");
    exec(*holder, "LOCK TABLE slow_to_count IN ACCESS EXCLUSIVE MODE");
    exec(*live, "SET statement_timeout = '45s'");

    Outcome<Catalog> loaded = live->load_catalog();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(count_in(loaded.value(), "slow_to_count"), std::nullopt);
    EXPECT_EQ(count_in(loaded.value(), "quick_to_count"), 2u);
    EXPECT_EQ(single_text(*live, "SHOW statement_timeout"), "45s");
    exec(*holder, "ROLLBACK");
}

TEST_F(PgRowCounts, AFailingReloadLeavesTheUsersTransactionUsable) {
    LiveConnectionPtr live = open_pg_or_fail(pg_record());
    LiveConnectionPtr holder = open_pg_or_fail(pg_record());
    LiveConnectionPtr reader = open_pg_or_fail(pg_record());
    ASSERT_TRUE(live && holder && reader);
    exec(*live, "CREATE TABLE kept_work (x int)");
    exec(*live, "BEGIN");
    exec(*live, "INSERT INTO kept_work VALUES (7)");
    exec(*live, "SET LOCAL lock_timeout = '200ms'");
    // The index query reads pg_index itself; with it locked the reload fails inside the
    // transaction.
    exec(*holder, "BEGIN");
    exec(*holder, "LOCK TABLE pg_catalog.pg_index IN ACCESS EXCLUSIVE MODE");
    Outcome<Catalog> failed = live->load_catalog();
    exec(*holder, "ROLLBACK");
    EXPECT_FALSE(failed.ok());

    Outcome<ResultSet> next = live->run_statement("SELECT x FROM kept_work");
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next.value().rows.size(), 1u);
    exec(*live, "COMMIT");
    EXPECT_EQ(single_text(*reader, "SELECT count(*) FROM kept_work"), "1");
}

}  // namespace
}  // namespace db::test
