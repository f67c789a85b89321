// Loading more of a query result on PostgreSQL: the shared cases, with pg_stat_activity and
// pg_locks telling that a closed rest leaves no transaction and no lock; a cursor inside the
// user's transaction that leaves it open when closed; a cancel while loading; a statement a
// read-only transaction refuses, which runs as before.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pg_test_server.h"
#include "result_rest_cases.h"

namespace db::test {
namespace {

using PgRest = PgTest;

void make_rows(std::int64_t rows) {
    LiveConnectionPtr setup = open_pg_or_fail(pg_record());
    ASSERT_TRUE(setup);
    exec(*setup, "DROP TABLE IF EXISTS rest_rows");
    exec(*setup, "CREATE TABLE rest_rows (id int8 PRIMARY KEY, label text NOT NULL)");
    exec(*setup, "INSERT INTO rest_rows SELECT g, 'row ' || g FROM generate_series(1, " +
                     std::to_string(rows) + ") g");
}

// The other backends of the scratch database: those idle inside a transaction, and the locks
// they hold.
struct Others {
    std::int64_t in_transaction = 0;
    std::int64_t locks = 0;
};

Others others(LiveConnection& observer) {
    const ResultSet found =
        exec(observer,
             "SELECT (SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
             "AND pid <> pg_backend_pid() AND state LIKE 'idle in transaction%'), "
             "(SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
             "WHERE a.datname = current_database() AND l.pid <> pg_backend_pid())");
    if (found.rows.size() != 1) {
        ADD_FAILURE() << "no answer from pg_stat_activity";
        return {};
    }
    const auto number = [](const Cell& cell) {
        const auto* value = std::get_if<std::int64_t>(&cell.value);
        return value ? *value : -1;
    };
    return {number(found.rows[0][0]), number(found.rows[0][1])};
}

TEST_F(PgRest, LoadsToTheEndAndUpToTheGridLimit) {
    make_rows(5000);
    {
        rest::Rig rig(pg_record());
        ASSERT_TRUE(rig.connected());
        rest::loads_to_the_end(rig, 5000);
    }
    make_rows(100'500);
    rest::Rig rig(pg_record());
    ASSERT_TRUE(rig.connected());
    rest::stops_at_the_grid_limit(rig);
}

TEST_F(PgRest, WhatRunsNextClosesTheRestAndItsTransaction) {
    make_rows(5000);
    LiveConnectionPtr observer = open_pg_or_fail(pg_record());
    ASSERT_TRUE(observer);
    rest::Rig rig(pg_record());
    ASSERT_TRUE(rig.connected());
    const auto busy = [&] {
        const Others open = others(*observer);
        EXPECT_EQ(open.in_transaction, 1);
        EXPECT_GT(open.locks, 0);
    };
    const auto quiet = [&] {
        const Others after = others(*observer);
        EXPECT_EQ(after.in_transaction, 0);
        EXPECT_EQ(after.locks, 0);
    };
    rest::closed_by_what_runs_next(rig, quiet, busy, ::testing::TempDir());
    rest::closed_after_five_idle_minutes(rig, quiet);
}

// Left alone, the worker closes the rest by itself once five minutes have passed on its clock,
// and wakes the interface to say so.
TEST_F(PgRest, TheWorkerClosesAnIdleRestByItself) {
    make_rows(5000);
    LiveConnectionPtr observer = open_pg_or_fail(pg_record());
    ASSERT_TRUE(observer);
    rest::Rig rig(pg_record());
    ASSERT_TRUE(rig.connected());
    ASSERT_TRUE(rig.run(rest::k_query).rest_open);
    EXPECT_EQ(others(*observer).in_transaction, 1);
    rig.advance(k_rest_idle_ns);
    bool closed = false;
    for (int attempt = 0; attempt < 500 && !closed; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        closed = others(*observer).in_transaction == 0;
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(others(*observer).locks, 0);
    EXPECT_EQ(rig.more().batch.state, RestState::Closed);
}

TEST_F(PgRest, ClosingTheHandleClosesTheRest) {
    make_rows(5000);
    LiveConnectionPtr observer = open_pg_or_fail(pg_record());
    ASSERT_TRUE(observer);
    {
        rest::Rig rig(pg_record());
        ASSERT_TRUE(rig.connected());
        ASSERT_TRUE(rig.run(rest::k_query).rest_open);
    }
    EXPECT_EQ(others(*observer).in_transaction, 0);
}

TEST_F(PgRest, TheSessionShowsWhereTheRestStands) {
    make_rows(5000);
    rest::session_loads_and_closes(pg_record());
}

// Inside the user's transaction the cursor is the transaction's: it sees the user's own
// uncommitted row, and closing it leaves the transaction open for the user to end.
TEST_F(PgRest, InsideTheUsersTransactionTheCursorIsTheirs) {
    make_rows(5000);
    LiveConnectionPtr observer = open_pg_or_fail(pg_record());
    ASSERT_TRUE(observer);
    rest::Rig rig(pg_record());
    ASSERT_TRUE(rig.connected());
    rig.run("BEGIN");
    rig.run("INSERT INTO rest_rows VALUES (0, 'mine')");
    QueryFinished first = rig.run(rest::k_query);
    ASSERT_TRUE(first.rest_open);
    EXPECT_EQ(first.outcome.value().rows.at(0).at(0), Cell::integer(0));
    EXPECT_TRUE(rig.more().batch.rows.ok());
    // WITH runs as a plain statement, so the only cursor it could see is the one closed.
    QueryFinished next = rig.run(
        "WITH c AS (SELECT name FROM pg_cursors) SELECT count(*) FROM c WHERE name = 'velm_rest'");
    EXPECT_EQ(next.outcome.value().rows.at(0).at(0), Cell::integer(0));
    EXPECT_EQ(others(*observer).in_transaction, 1);
    rig.run("ROLLBACK");
    QueryFinished gone = rig.run("SELECT count(*) FROM rest_rows WHERE id = 0");
    EXPECT_EQ(gone.outcome.value().rows.at(0).at(0), Cell::integer(0));
    EXPECT_EQ(others(*observer).in_transaction, 0);
}

bool wait_for_sleeping_backend(LiveConnection& observer) {
    for (int attempt = 0; attempt < 3000; ++attempt) {
        const ResultSet found =
            exec(observer,
                 "SELECT count(*)::int4 FROM pg_stat_activity WHERE wait_event = 'PgSleep' "
                 "AND datname = current_database() AND pid <> pg_backend_pid()");
        if (!found.rows.empty() && found.rows[0][0] == Cell::integer(1)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(PgRest, LoadingCanBeCancelled) {
    make_rows(5000);
    LiveConnectionPtr observer = open_pg_or_fail(pg_record());
    ASSERT_TRUE(observer);
    rest::Rig rig(pg_record());
    ASSERT_TRUE(rig.connected());
    QueryFinished first = rig.run(
        "SELECT id, pg_sleep(CASE WHEN id = 2500 THEN 60 ELSE 0 END) FROM rest_rows ORDER BY id");
    ASSERT_TRUE(first.rest_open);
    const std::uint64_t serial = rig.send_more();
    ASSERT_TRUE(wait_for_sleeping_backend(*observer));
    EXPECT_TRUE(rig.worker().cancel(rig.record().id, serial));
    MoreRows cancelled = rig.reply<MoreRows>();
    ASSERT_FALSE(cancelled.batch.rows.ok());
    EXPECT_NE(cancelled.batch.rows.error().find("canceling statement"), std::string::npos);
    EXPECT_EQ(cancelled.batch.state, RestState::Closed);
    EXPECT_EQ(others(*observer).in_transaction, 0);
    EXPECT_TRUE(rig.run("SELECT 1").outcome.ok());
}

// The statement as people type it: a closing semicolon, a comment after it, another case.
TEST_F(PgRest, TheStatementAsTypedKeepsItsRest) {
    make_rows(5000);
    rest::Rig rig(pg_record());
    ASSERT_TRUE(rig.connected());
    for (const char* sql : {"SELECT id, label FROM rest_rows ORDER BY id;",
                            "select id, label from rest_rows order by id -- all of them",
                            "TABLE rest_rows", "VALUES (1), (2)"}) {
        SCOPED_TRACE(sql);
        QueryFinished first = rig.run(sql);
        ASSERT_TRUE(first.outcome.ok());
        EXPECT_EQ(first.rest_open, first.outcome.value().rows.size() == 1000);
    }
}

// nextval cannot run in a read-only transaction: the statement runs as it always did.
TEST_F(PgRest, AReadThatWritesRunsAsBefore) {
    LiveConnectionPtr setup = open_pg_or_fail(pg_record());
    ASSERT_TRUE(setup);
    exec(*setup, "DROP SEQUENCE IF EXISTS rest_seq");
    exec(*setup, "CREATE SEQUENCE rest_seq");
    rest::Rig rig(pg_record());
    ASSERT_TRUE(rig.connected());
    QueryFinished read = rig.run("SELECT nextval('rest_seq') FROM generate_series(1, 3000)");
    ASSERT_TRUE(read.outcome.ok());
    EXPECT_FALSE(read.rest_open);
    EXPECT_EQ(read.outcome.value().rows.size(), 1000u);
    EXPECT_TRUE(read.outcome.value().truncated);
}

}  // namespace
}  // namespace db::test
