// Loading more of a query result on MariaDB: the shared cases, with the server's process list
// telling that a closed rest leaves the connection asleep, no statement still sending.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "mysql_test_server.h"
#include "result_rest_cases.h"

namespace db::test {
namespace {

using MysqlRest = MysqlTest;

void make_rows(LiveConnection& db, std::int64_t rows) {
    exec(db, "DROP TABLE IF EXISTS rest_rows");
    exec(db, "CREATE TABLE rest_rows (id BIGINT PRIMARY KEY, label TEXT NOT NULL)");
    exec(db, "INSERT INTO rest_rows SELECT seq, CONCAT('row ', seq) FROM seq_1_to_" +
                 std::to_string(rows));
}

// Statements of other connections of the scratch database still running.
std::int64_t running_elsewhere(LiveConnection& observer) {
    const ResultSet found = exec(observer,
                                 "SELECT COUNT(*) FROM information_schema.processlist "
                                 "WHERE db = DATABASE() AND command = 'Query' "
                                 "AND id <> CONNECTION_ID()");
    const auto* count =
        found.rows.empty() ? nullptr : std::get_if<std::int64_t>(&found.rows[0][0].value);
    return count ? *count : -1;
}

TEST_F(MysqlRest, LoadsToTheEndAndUpToTheGridLimit) {
    make_rows(db(), 5000);
    {
        rest::Rig rig(mysql_record());
        ASSERT_TRUE(rig.connected());
        rest::loads_to_the_end(rig, 5000);
    }
    make_rows(db(), 100'500);
    rest::Rig rig(mysql_record());
    ASSERT_TRUE(rig.connected());
    rest::stops_at_the_grid_limit(rig);
}

// Enough rows that the server is still sending when the rest is closed.
TEST_F(MysqlRest, WhatRunsNextClosesTheRest) {
    make_rows(db(), 100'500);
    rest::Rig rig(mysql_record());
    ASSERT_TRUE(rig.connected());
    const auto busy = [&] { EXPECT_EQ(running_elsewhere(db()), 1); };
    // The server marks a killed statement's connection asleep just after it has answered.
    const auto quiet = [&] {
        std::int64_t running = running_elsewhere(db());
        for (int attempt = 0; attempt < 200 && running != 0; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            running = running_elsewhere(db());
        }
        EXPECT_EQ(running, 0);
    };
    rest::closed_by_what_runs_next(rig, quiet, busy, ::testing::TempDir());
    rest::closed_after_five_idle_minutes(rig, quiet);
}

// The server drops a client that leaves its rows unread past net_write_timeout: the connection
// raises it above the five minutes a rest may wait. Here the server's default is 2 s.
TEST_F(MysqlRest, ARestOutlastsTheServersWriteTimeout) {
    make_rows(db(), 100'500);
    const ResultSet before = exec(db(), "SELECT @@GLOBAL.net_write_timeout");
    exec(db(), "SET GLOBAL net_write_timeout = 2");
    {
        rest::Rig rig(mysql_record());
        // Wide rows, so that the server is still sending when the wait begins.
        QueryFinished first =
            rig.run("SELECT id, label, REPEAT('x', 500) FROM rest_rows ORDER BY id");
        ASSERT_TRUE(first.rest_open);
        sleep(5);
        MoreRows more = rig.more();
        for (int batch = 0; batch < 20 && more.batch.state == RestState::Open; ++batch) {
            more = rig.more();
        }
        EXPECT_TRUE(more.batch.rows.ok()) << more.batch.rows.error();
        EXPECT_EQ(more.batch.state, RestState::Open);
    }
    exec(db(), "SET GLOBAL net_write_timeout = " + cell_text(before.rows.at(0).at(0)));
}

TEST_F(MysqlRest, TheSessionShowsWhereTheRestStands) {
    make_rows(db(), 5000);
    rest::session_loads_and_closes(mysql_record());
}

}  // namespace
}  // namespace db::test
