// Loading more of a query result on SQLite: the shared cases, with a second connection's write
// telling whether the open statement still holds its read lock.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "result_rest_cases.h"

namespace db::test {
namespace {

class SqliteRest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = std::filesystem::path(::testing::TempDir()) /
                ("rest_rows_" + std::to_string(::getpid()) + ".db");
        std::filesystem::remove(path_);
        record_.id = Uuid::random_v4();
        record_.name = "rest rows";
        record_.engine = Engine::Sqlite;
        record_.file_path = path_.string();
    }
    void TearDown() override { std::filesystem::remove(path_); }

    // True when another connection can write at once (no busy wait).
    bool writable() {
        sqlite3* other = nullptr;
        EXPECT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
        const int rc = sqlite3_exec(other, "UPDATE rest_rows SET label = label WHERE id = 1",
                                    nullptr, nullptr, nullptr);
        sqlite3_close(other);
        return rc == SQLITE_OK;
    }

    void make_rows(std::int64_t rows) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        const std::string sql =
            "DROP TABLE IF EXISTS rest_rows;"
            "CREATE TABLE rest_rows (id INTEGER PRIMARY KEY, label TEXT NOT NULL);"
            "WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < " +
            std::to_string(rows) + ") INSERT INTO rest_rows SELECT g, 'row ' || g FROM s;";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    std::filesystem::path path_;
    ConnectionRecord record_;
};

TEST_F(SqliteRest, LoadsToTheEndAndUpToTheGridLimit) {
    make_rows(5000);
    {
        rest::Rig rig(record_);
        ASSERT_TRUE(rig.connected());
        rest::loads_to_the_end(rig, 5000);
    }
    make_rows(100'500);
    rest::Rig rig(record_);
    ASSERT_TRUE(rig.connected());
    rest::stops_at_the_grid_limit(rig);
}

// Wide rows reach the grid's 64 MiB of cell data long before its row limit; batches hold at most
// 8 MiB each, and no row is lost between them.
TEST_F(SqliteRest, StopsAtTheGridsCellData) {
    make_rows(5000);
    rest::Rig rig(record_);
    ASSERT_TRUE(rig.connected());
    QueryFinished first =
        rig.run("SELECT id, printf('%.*c', 16000, 'x') FROM rest_rows ORDER BY id");
    ASSERT_TRUE(first.rest_open);
    std::vector<std::int64_t> seen = rest::ids(first.outcome.value());
    std::uint64_t bytes = 0;
    for (const auto& row : first.outcome.value().rows) {
        bytes += row_bytes(row);
    }
    RestState state = RestState::Open;
    while (state == RestState::Open) {
        MoreRows more = rig.more();
        ASSERT_TRUE(more.batch.rows.ok()) << more.batch.rows.error();
        std::uint64_t batch_bytes = 0;
        for (const auto& row : more.batch.rows.value().rows) {
            batch_bytes += row_bytes(row);
        }
        EXPECT_LE(batch_bytes, k_max_bytes);
        bytes += batch_bytes;
        const std::vector<std::int64_t> next = rest::ids(more.batch.rows.value());
        seen.insert(seen.end(), next.begin(), next.end());
        state = more.batch.state;
    }
    EXPECT_EQ(state, RestState::Full);
    EXPECT_LE(bytes, k_grid_max_bytes);
    EXPECT_GT(bytes + 16'008, k_grid_max_bytes);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i], static_cast<std::int64_t>(i + 1));
    }
}

TEST_F(SqliteRest, WhatRunsNextClosesTheRestAndItsReadLock) {
    make_rows(5000);
    rest::Rig rig(record_);
    ASSERT_TRUE(rig.connected());
    const auto busy = [&] { EXPECT_FALSE(writable()); };
    const auto quiet = [&] { EXPECT_TRUE(writable()); };
    rest::closed_by_what_runs_next(rig, quiet, busy, ::testing::TempDir());
    rest::closed_after_five_idle_minutes(rig, quiet);
}

TEST_F(SqliteRest, TheSessionShowsWhereTheRestStands) {
    make_rows(5000);
    rest::session_loads_and_closes(record_);
}

// A connect sent while rows load drops them with the result they were for; the next statement's
// result is shown as usual.
TEST_F(SqliteRest, AConnectWhileLoadingDropsTheRows) {
    make_rows(5000);
    Session session;
    session.add_connection_local(record_);
    session.wait();
    session.run(rest::k_query);
    session.wait();
    ASSERT_TRUE(session.load_more());
    session.connect_active();
    session.wait();
    EXPECT_FALSE(session.query_result());
    EXPECT_EQ(session.query_more().state(), QueryMore::State::None);
    session.run("SELECT 1");
    session.wait();
    ASSERT_TRUE(session.query_result());
    EXPECT_EQ(session.query_result()->rows.size(), 1u);
    EXPECT_FALSE(session.load_more());
}

}  // namespace
}  // namespace db::test
