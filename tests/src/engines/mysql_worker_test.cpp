// Cancellation with "KILL QUERY " from another connection, and the worker answering normally
// after a killed or truncated statement.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "connect_cancel_case.h"
#include "engines/engine_mysql.h"
#include "engines/mysql_handle.h"
#include "engines/session.h"
#include "engines/worker.h"
#include "mysql_test_server.h"

namespace db::test {
namespace {

// The probe in wait_for_sleeper compares the running statement with this exact text, so tests have
// to send it unchanged. Thirty seconds outlasts the pauses of that polling, which add up to 500
// times 20 ms, or ten seconds.
constexpr const char* k_sleep = "SELECT SLEEP(30)";

// The server connection id running the sleep, once it runs (0 when it never shows up), among
// the connections that `which` selects. Killing earlier would hit an idle connection and change
// nothing.
std::uint64_t wait_for_sleeper(const std::string& which = "db = DATABASE()") {
    // The connection under test is blocked in its sleep, so a second one has to look. It selects
    // the scratch database because DATABASE() in the default filter is evaluated on this
    // connection.
    LiveConnectionPtr observer = open_mysql_or_fail(mysql_record());
    if (!observer) {
        return 0;
    }
    // Comparing info for equality keeps the probe from finding itself: its own text contains the
    // sleep but is not equal to it.
    std::string probe = "SELECT id FROM information_schema.processlist WHERE " + which +
                        " AND info = '" + k_sleep + "'";
    for (int attempt = 0; attempt < 500; ++attempt) {
        Outcome<ResultSet> found = observer->run_statement(probe);
        if (found && !found.value().rows.empty()) {
            const Cell& id = found.value().rows[0][0];
            if (id.kind() == CellKind::Integer) {
                return static_cast<std::uint64_t>(std::get<std::int64_t>(id.value));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

using MysqlCancel = MysqlTest;

TEST_F(MysqlCancel, KillQueryFromTheCancelThreadInterruptsTheStatement) {
    // The token is taken before the statement starts and copied into the thread, so the thread can
    // cancel without touching the connection that is blocked in run_statement.
    CancelToken token = db().cancel_token();
    ASSERT_TRUE(std::holds_alternative<MysqlKill>(token));
    ASSERT_TRUE(std::get<MysqlKill>(token).killer);

    std::thread canceller([token] {
        std::uint64_t running = wait_for_sleeper();
        // The id in the token must be the one the server lists, or the kill would go to another
        // connection.
        EXPECT_EQ(running, std::get<MysqlKill>(token).connection_id);
        start_cancel(token);
    });
    Outcome<ResultSet> outcome = db().run_statement(k_sleep);
    // Joining comes before the assertions, because a failed ASSERT returns from the test and
    // destroying a joinable std::thread terminates the program.
    canceller.join();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "ERROR 1317 (70100): Query execution was interrupted");

    // KILL QUERY ends the statement but leaves the connection open, so the same connection must
    // still answer.
    ResultSet next = exec(db(), "SELECT 1");
    ASSERT_EQ(next.rows.size(), 1u);
    EXPECT_EQ(next.rows[0][0], Cell::integer(1));
}

TEST_F(MysqlCancel, KillReachesAConnectionWhoseDatabaseWasDropped) {
    ConnectionRecord record = mysql_record();
    record.database += "_dropped";
    exec(db(), "CREATE DATABASE " + record.database);
    LiveConnectionPtr victim = open_mysql_or_fail(record);
    ASSERT_TRUE(victim);
    // Dropping the database a connection is using leaves it with no current database.
    exec(*victim, "DROP DATABASE " + record.database);
    CancelToken token = victim->cancel_token();
    std::thread canceller([token] {
        const MysqlKill& kill = std::get<MysqlKill>(token);
        // The default filter on DATABASE() would miss this victim, so it is looked up by its
        // connection id.
        EXPECT_NE(wait_for_sleeper("id = " + std::to_string(kill.connection_id)), 0u);
        start_cancel(token);
    });
    Outcome<ResultSet> outcome = victim->run_statement(k_sleep);
    canceller.join();
    EXPECT_FALSE(outcome.ok());
}

TEST_F(MysqlCancel, KillFailuresAreIgnored) {
    // An id nobody has: the server refuses, nothing else happens.
    std::get<MysqlKill>(db().cancel_token()).killer->kill(0xFFFFFFF0u);
    bool delivered = false;
    // The callback must run even for a default-constructed MysqlKill, and before the call returns,
    // since the flag is read on the next line.
    send_mysql_kill(MysqlKill{}, [&delivered] { delivered = true; });
    EXPECT_TRUE(delivered);
    EXPECT_EQ(exec(db(), "SELECT 3").rows.at(0).at(0), Cell::integer(3));
}

// Runs through the worker: connect, then the given requests, answered in order.
class MysqlWorker : public MysqlTest {
  protected:
    void SetUp() override {
        // The base SetUp comes first because it creates the database that the worker's record
        // selects.
        MysqlTest::SetUp();
        record_ = mysql_record();
        worker_.send(Connect{record_});
        // Takes the reply to Connect out of the way, so each test counts only the replies to its
        // own requests.
        std::vector<WorkerReply> replies = worker_.wait_all();
        ASSERT_EQ(replies.size(), 1u);
        ASSERT_TRUE(std::holds_alternative<Connected>(replies[0]));
    }

    void run(std::string sql, std::uint64_t serial) {
        // The record id and the serial together name this request, and cancel takes the same pair.
        worker_.send(db::Run{std::move(sql), record_.id, serial});
    }

    ConnectionRecord record_;
    WorkerHandle worker_ = WorkerHandle::start();
};

const QueryFinished& finished(const WorkerReply& reply) {
    // std::get throws if the reply is of another kind, which fails the test. The returned
    // reference points into the reply, so the vector of replies has to outlive it.
    return std::get<QueryFinished>(reply);
}

TEST_F(MysqlWorker, CancelledSleepFailsAndTheNextRequestIsAnswered) {
    run(k_sleep, 1);
    ASSERT_NE(wait_for_sleeper(), 0u);
    EXPECT_TRUE(worker_.cancel(record_.id, 1));
    // Sent while the sleep may still be ending: this request must be neither lost nor hit by the
    // kill meant for serial 1.
    run("SELECT 2", 2);
    std::vector<WorkerReply> replies = worker_.wait_all();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(finished(replies[0]).serial, 1u);
    ASSERT_FALSE(finished(replies[0]).outcome.ok());
    EXPECT_EQ(finished(replies[0]).outcome.error(),
              "ERROR 1317 (70100): Query execution was interrupted");
    // Serial 1 has been answered by now, so there is nothing left to cancel.
    EXPECT_FALSE(worker_.cancel(record_.id, 1));
    ASSERT_TRUE(finished(replies[1]).outcome.ok()) << finished(replies[1]).outcome.error();
    EXPECT_EQ(finished(replies[1]).outcome.value().rows.at(0).at(0), Cell::integer(2));
}

TEST_F(MysqlWorker, TruncatedResultThenTheNextRequest) {
    // The seq_1_to_N tables come from MariaDB's SEQUENCE engine and produce their rows without
    // being created. This one gives 200000 rows, far beyond the 1000 that are kept.
    run("SELECT seq, 'row' FROM seq_1_to_200000", 1);
    // Shows that the connection is usable after the cut, and the schema change makes the reply
    // carry a catalog. The scratch database starts empty, so this table must be its only relation.
    run("CREATE TABLE after_truncation (v INT)", 2);
    std::vector<WorkerReply> replies = worker_.wait_all();
    ASSERT_EQ(replies.size(), 2u);
    const Outcome<ResultSet>& first = finished(replies[0]).outcome;
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(first.value().truncated);
    EXPECT_EQ(first.value().rows.size(), 1000u);
    const QueryFinished& second = finished(replies[1]);
    ASSERT_TRUE(second.outcome.ok()) << second.outcome.error();
    ASSERT_TRUE(second.catalog);
    ASSERT_EQ(second.catalog->schemas.size(), 1u);
    ASSERT_EQ(second.catalog->schemas[0].relations.size(), 1u);
    EXPECT_EQ(second.catalog->schemas[0].relations[0].name, "after_truncation");
}

// A read outside a transaction is killed once the rows shown are in: the rest never runs (the
// user variable counts how far it got).
TEST_F(MysqlCancel, AReadPastTheCapIsStoppedOnTheServer) {
    // User variables belong to the server session, so the count has to be set and read on the
    // connection that runs the query.
    exec(db(), "SET @reached = 0");
    Outcome<ResultSet> cut =
        db().run_statement("SELECT seq, @reached := @reached + 1 AS counted FROM seq_1_to_3000000");
    ASSERT_TRUE(cut.ok()) << cut.error();
    EXPECT_EQ(cut.value().rows.size(), 1000u);
    EXPECT_TRUE(cut.value().truncated);
    // How far the server got depends on timing, so the test asks only that it stopped before the
    // last row.
    const ResultSet reached = exec(db(), "SELECT @reached < 3000000");
    EXPECT_EQ(reached.rows.at(0).at(0), Cell::integer(1));
    // A kill that found the statement already ended does not reach the next one.
    for (int i = 0; i < 20; ++i) {
        // With 1001 rows the result ends one row past the cap, so a kill is likely to arrive as
        // the statement finishes. If it came late and hit SELECT 8, that statement would fail;
        // repeating the pair gives the race more chances to show.
        ASSERT_TRUE(db().run_statement("SELECT seq FROM seq_1_to_1001").ok());
        Outcome<ResultSet> next = db().run_statement("SELECT 8");
        ASSERT_TRUE(next.ok()) << next.error();
    }
}

// Inside the user's transaction the rest is read, so a failure there replaces the rows.
TEST_F(MysqlCancel, AFailurePastTheCapInsideATransactionReplacesTheRows) {
    exec(db(), "BEGIN");
    // Rows before 2000 are compared with 9999 and pass. At 2000 the subquery returns two rows
    // where one is allowed, which is error 1242, and by then the first 1000 rows have been read.
    Outcome<ResultSet> outcome = db().run_statement(
        "SELECT seq FROM seq_1_to_3000 WHERE seq < IF(seq = 2000, (SELECT 1 UNION SELECT 2), "
        "9999)");
    ASSERT_FALSE(outcome.ok());
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
    EXPECT_EQ(
        outcome.error().rfind("The statement failed after its first 1000 rows: ERROR 1242", 0), 0u)
        << outcome.error();
    exec(db(), "ROLLBACK");
}

// Inside a transaction the rest of a read stays open too; loading it can be cancelled, which
// stops only that statement: the transaction stays the user's.
TEST_F(MysqlWorker, TheRestOfAResultInsideATransactionCanBeCancelled) {
    run("BEGIN", 1);
    ASSERT_EQ(worker_.wait_all().size(), 1u);
    // Wide rows leave the server's buffer often, so the batch waits right at the sleep.
    run("SELECT seq, REPEAT('x', 200), SLEEP(IF(seq = 1500, 60, 0)) FROM seq_1_to_3000", 2);
    std::vector<WorkerReply> first = worker_.wait_all();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(finished(first[0]).outcome.ok()) << finished(first[0]).outcome.error();
    EXPECT_TRUE(finished(first[0]).rest_open);
    worker_.send(FetchMore{record_.id, 2, 3});
    LiveConnectionPtr observer = open_mysql_or_fail(mysql_record());
    ASSERT_TRUE(observer);
    bool sleeping = false;
    for (int attempt = 0; attempt < 3000 && !sleeping; ++attempt) {
        const ResultSet found = exec(*observer,
                                     "SELECT COUNT(*) FROM information_schema.processlist "
                                     "WHERE db = DATABASE() AND state = 'User sleep'");
        sleeping = !found.rows.empty() && found.rows[0][0] == Cell::integer(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(sleeping);
    // The sleep may have begun while the first batch was still being sent: keep cancelling
    // until the batch's reply is there.
    bool cancelled = false;
    for (int attempt = 0; attempt < 3000 && worker_.executing(record_.id, 3); ++attempt) {
        cancelled = worker_.cancel(record_.id, 3) || cancelled;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<WorkerReply> replies = worker_.wait_all();
    ASSERT_EQ(replies.size(), 1u);
    const auto& more = std::get<MoreRows>(replies[0]);
    EXPECT_TRUE(cancelled);
    ASSERT_FALSE(more.batch.rows.ok());
    EXPECT_NE(more.batch.rows.error().find("interrupted"), std::string::npos)
        << more.batch.rows.error();
    run("SELECT @@in_transaction", 4);
    std::vector<WorkerReply> after = worker_.wait_all();
    ASSERT_EQ(after.size(), 1u);
    ASSERT_TRUE(finished(after[0]).outcome.ok()) << finished(after[0]).outcome.error();
    EXPECT_EQ(finished(after[0]).outcome.value().rows.at(0).at(0), Cell::integer(1));
}

// The password joins the record only on its way to the worker; cancelling needs it no more.
TEST(MysqlSession, ConnectsWithTheStoredPasswordOnlyAndStillCancels) {
    Session session;
    session.add_connection_local(mysql_record());
    session.wait();
    ASSERT_TRUE(session.connected()) << session.status().text;
    // The session is connected, yet the record it lists must not carry the password.
    EXPECT_EQ(session.connections()[0].password, "");
    session.run(k_sleep);
    ASSERT_NE(wait_for_sleeper(), 0u);
    EXPECT_TRUE(session.cancel_running());
    session.wait();
    // A statement the user cancelled must leave the session ready, not showing an error.
    EXPECT_EQ(session.status(), Status::ready());
}

TEST_F(MysqlWorker, ACancelledConnectEndsAtOnceAndLeavesTheWorkerReady) {
    expect_connect_cancelled_then_connects(mysql_record());
}

}  // namespace
}  // namespace db::test
