// The PostgreSQL engine behind the worker: cancellation from the interface thread, a truncated
// result answered before the rest is read, and no connection after a failed connect.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "connect_cancel_case.h"
#include "engines/cancel_slot.h"
#include "engines/cancel_token.h"
#include "engines/session.h"
#include "engines/worker.h"
#include "pg_test_server.h"
#include "silent_listener.h"

namespace db::test {
namespace {

using PgWorker = PgTest;

template <class T>
T only_reply(WorkerHandle& worker) {
    std::vector<WorkerReply> replies = worker.wait_all();
    EXPECT_EQ(replies.size(), 1u);
    if (replies.size() != 1 || !std::holds_alternative<T>(replies[0])) {
        ADD_FAILURE() << "unexpected reply";
        return T{Error{"unexpected reply"}, nullptr, Uuid{}, 0};
    }
    return std::get<T>(std::move(replies[0]));
}

TEST_F(PgWorker, CancelsALongStatementFromAnotherThread) {
    LiveConnectionPtr live = open_pg_or_fail(pg_record());
    ASSERT_TRUE(live);
    const CancelToken token = live->cancel_token();
    const auto started = std::chrono::steady_clock::now();
    // Repeated until the statement ends: a request that arrives before the statement starts is
    // ignored by the server. Each reports when the server has it.
    std::atomic<bool> finished{false};
    CancelDeliveries deliveries;
    std::thread canceller([&token, &finished, &deliveries] {
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            deliveries.started();
            start_cancel(token, [&deliveries] { deliveries.delivered(); });
        }
    });
    Outcome<ResultSet> outcome = live->run_statement("SELECT pg_sleep(30)");
    finished = true;
    canceller.join();
    // Once every request is delivered, none can reach the next statement.
    deliveries.wait(std::chrono::seconds(60));
    ASSERT_FALSE(outcome.ok());
    EXPECT_NE(outcome.error().find("canceling statement due to user request"), std::string::npos)
        << outcome.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    Outcome<ResultSet> after = live->run_statement("SELECT 1, pg_sleep(0.2)");
    EXPECT_TRUE(after.ok()) << after.error();

    // The token stays valid after its connection is gone; cancelling then does nothing harmful.
    live.reset();
    start_cancel(token);
}

TEST_F(PgWorker, CancelThroughTheWorkerHandle) {
    WorkerHandle worker = WorkerHandle::start();
    const ConnectionRecord record = pg_record();
    worker.send(Connect{record});
    ASSERT_TRUE(std::holds_alternative<Connected>(worker.wait_all().at(0)));
    worker.send(db::Run{"SELECT pg_sleep(30)", record.id, 1});
    // The next statement lasts long enough for a late cancel of the first to reach it.
    worker.send(db::Run{"SELECT pg_sleep(0.3), 'next'", record.id, 2});
    // Cancels keep coming until the first run has ended; none of them may hit the second.
    int cancelled = 0;
    for (int attempt = 0; attempt < 20000; ++attempt) {
        if (worker.cancel(record.id, 1)) {
            ++cancelled;
        } else if (cancelled > 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GT(cancelled, 0);
    std::vector<WorkerReply> replies = worker.wait_all();
    ASSERT_EQ(replies.size(), 2u);
    const auto& first = std::get<QueryFinished>(replies[0]);
    ASSERT_FALSE(first.outcome.ok());
    EXPECT_NE(first.outcome.error().find("canceling statement"), std::string::npos);
    const auto& second = std::get<QueryFinished>(replies[1]);
    ASSERT_TRUE(second.outcome.ok()) << second.outcome.error();
    EXPECT_EQ(second.outcome.value().rows.at(0).at(1), Cell::text("next"));
    EXPECT_FALSE(worker.cancel(record.id, 1));
}

TEST_F(PgWorker, TruncatedResultThenTheNextRequest) {
    WorkerHandle worker = WorkerHandle::start();
    const ConnectionRecord record = pg_record();
    worker.send(Connect{record});
    worker.wait_all();
    worker.send(
        db::Run{"SELECT i, repeat('x', 20) FROM generate_series(1, 300000) i", record.id, 1});
    worker.send(db::Run{"SELECT 'next'", record.id, 2});
    std::vector<WorkerReply> replies = worker.wait_all();
    ASSERT_EQ(replies.size(), 2u);
    const auto& first = std::get<QueryFinished>(replies[0]);
    ASSERT_TRUE(first.outcome.ok()) << first.outcome.error();
    EXPECT_EQ(first.outcome.value().rows.size(), 1000u);
    EXPECT_TRUE(first.outcome.value().truncated);
    EXPECT_FALSE(first.catalog);
    const auto& second = std::get<QueryFinished>(replies[1]);
    ASSERT_TRUE(second.outcome.ok()) << second.outcome.error();
    EXPECT_EQ(second.serial, 2u);
    EXPECT_EQ(second.outcome.value().rows.at(0).at(0), Cell::text("next"));

    // A statement without result columns comes back with the reloaded catalogue.
    worker.send(db::Run{"CREATE TABLE made_by_worker (x int)", record.id, 3});
    QueryFinished created = only_reply<QueryFinished>(worker);
    ASSERT_TRUE(created.catalog);
    EXPECT_TRUE(created.catalog->find("public", "made_by_worker"));

    worker.send(db::Run{"INSERT INTO made_by_worker SELECT generate_series(1, 150)", record.id, 4});
    worker.wait_all();
    worker.send(Browse{"public", "made_by_worker", record.id, 100, 100});
    std::vector<WorkerReply> pages = worker.wait_all();
    ASSERT_EQ(pages.size(), 1u);
    const Page& page = std::get<Page>(pages[0]);
    ASSERT_TRUE(page.outcome.ok()) << page.outcome.error();
    EXPECT_EQ(page.outcome.value().rows.size(), 50u);
    EXPECT_EQ(page.offset, 100u);
}

// The catalogue answers the connect before the tables are counted; the counts follow on the same
// relations, and a session waiting for the connect ends up with them.
TEST_F(PgWorker, TheCatalogueComesBeforeItsRowCounts) {
    LiveConnectionPtr live = open_pg_or_fail(pg_record());
    ASSERT_TRUE(live);
    exec(*live, "DROP TABLE IF EXISTS counted_a, counted_b");
    exec(*live, "CREATE TABLE counted_a (id integer)");
    exec(*live, "CREATE TABLE counted_b (id integer)");
    exec(*live, "INSERT INTO counted_a SELECT generate_series(1, 3)");
    live.reset();

    WorkerHandle worker = WorkerHandle::start();
    const ConnectionRecord record = pg_record();
    worker.send(Connect{record});
    std::vector<WorkerReply> replies = worker.wait_all();
    ASSERT_EQ(replies.size(), 2u);
    const auto* connected = std::get_if<Connected>(&replies[0]);
    const auto* counted = std::get_if<RowsCounted>(&replies[1]);
    ASSERT_TRUE(connected && counted);
    EXPECT_TRUE(connected->counts_follow);
    EXPECT_EQ(counted->connection_id, record.id);
    EXPECT_EQ(counted->catalog->names_digest(), connected->catalog->names_digest());
    struct Case {
        const char* table;
        std::optional<std::uint64_t> count;
    };
    for (const Case& c : {Case{"counted_a", 3}, Case{"counted_b", 0}}) {
        const Relation* before = connected->catalog->find("public", c.table);
        const Relation* after = counted->catalog->find("public", c.table);
        ASSERT_TRUE(before && after) << c.table;
        EXPECT_EQ(before->row_count, std::nullopt) << c.table;
        EXPECT_EQ(after->row_count, c.count) << c.table;
    }

    Session session;
    session.add_connection_local(pg_record());
    session.wait();
    ASSERT_TRUE(session.connected()) << session.status().text;
    const Relation* shown = session.catalog().find("public", "counted_a");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->row_count, 3u);
    EXPECT_EQ(session.browse_target(), session.catalog().default_relation());
}

TEST_F(PgWorker, NoLiveConnectionAfterAFailedConnect) {
    WorkerHandle worker = WorkerHandle::start();
    const ConnectionRecord good = pg_record();
    worker.send(Connect{good});
    ASSERT_TRUE(std::holds_alternative<Connected>(worker.wait_all().at(0)));
    ConnectionRecord bad = pg_record();
    bad.password = "wrong";
    worker.send(Connect{bad});
    std::vector<WorkerReply> replies = worker.wait_all();
    ASSERT_EQ(replies.size(), 1u);
    const auto* failed = std::get_if<ConnectFailed>(&replies[0]);
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->error.find("password authentication failed"), std::string::npos);
    worker.send(db::Run{"SELECT 1", bad.id, 7});
    QueryFinished finished = only_reply<QueryFinished>(worker);
    ASSERT_FALSE(finished.outcome.ok());
    EXPECT_EQ(finished.outcome.error(), "No live connection");
    EXPECT_EQ(finished.serial, 7u);
}

// Waits until a backend of the scratch database sleeps in pg_sleep (false after a generous bound).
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

// A read outside a transaction is stopped on the server once the rows shown are in: the rest of
// it never runs (nextval is not transactional, so the sequence tells how far it got).
TEST_F(PgWorker, AReadPastTheCapIsStoppedOnTheServer) {
    LiveConnectionPtr live = open_pg_or_fail(pg_record());
    ASSERT_TRUE(live);
    exec(*live, "DROP SEQUENCE IF EXISTS past_cap");
    exec(*live, "CREATE SEQUENCE past_cap");
    Outcome<ResultSet> cut =
        live->run_statement("SELECT nextval('past_cap') FROM generate_series(1, 3000000)");
    ASSERT_TRUE(cut.ok()) << cut.error();
    EXPECT_EQ(cut.value().rows.size(), 1000u);
    EXPECT_TRUE(cut.value().truncated);
    const ResultSet reached = exec(*live, "SELECT last_value < 3000000 FROM past_cap");
    EXPECT_EQ(reached.rows.at(0).at(0), Cell::text("true"));
    exec(*live, "DROP SEQUENCE past_cap");
}

// Where stopping could undo something (a possible data change, the user's transaction), the rest
// is read to its end; a failure there replaces the rows, and the statement stays cancellable
// meanwhile.
TEST_F(PgWorker, AFailurePastTheCapReplacesTheRows) {
    struct Case {
        const char* name;
        const char* before;  // run first, on the same connection
        const char* sql;
        const char* after;  // what the failure left behind
        Cell left;
    };
    const Case cases[] = {
        {"inside a transaction", "BEGIN", "SELECT 1 / (g - 1500) FROM generate_series(1, 3000) g",
         "SELECT 1", Cell::null()},
        // WITH may hold a data change: the classifier asks, so the rest is read.
        {"a statement that may change data", "SELECT 1",
         "WITH s AS (SELECT g FROM generate_series(1, 3000) g) SELECT 1 / (g - 1500) FROM s",
         "SELECT 1", Cell::integer(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveConnectionPtr live = open_pg_or_fail(pg_record());
        ASSERT_TRUE(live);
        exec(*live, c.before);
        Outcome<ResultSet> outcome = live->run_statement(c.sql);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().rfind("The statement failed after its first 1000 rows: ", 0), 0u)
            << outcome.error();
        EXPECT_NE(outcome.error().find("division by zero"), std::string::npos);
        Outcome<ResultSet> after = live->run_statement(c.after);
        if (c.left == Cell::null()) {
            ASSERT_FALSE(after.ok());  // the transaction was aborted
            EXPECT_NE(after.error().find("current transaction is aborted"), std::string::npos);
        } else {
            ASSERT_TRUE(after.ok()) << after.error();
            EXPECT_EQ(after.value().rows.at(0).at(0), c.left);
        }
    }
}

TEST_F(PgWorker, TheRestOfAResultInsideATransactionCanBeCancelled) {
    WorkerHandle worker = WorkerHandle::start();
    const ConnectionRecord record = pg_record();
    worker.send(Connect{record});
    worker.send(db::Run{"BEGIN", record.id, 1});
    ASSERT_EQ(worker.wait_all().size(), 3u);  // the catalogue, its counts, BEGIN
    // The row past the cap sleeps: the statement is then reading what nobody will see.
    worker.send(
        db::Run{"SELECT g, pg_sleep(CASE WHEN g = 2000 THEN 60 ELSE 0 END) "
                "FROM generate_series(1, 3000) g",
                record.id, 2});
    LiveConnectionPtr observer = open_pg_or_fail(pg_record());
    ASSERT_TRUE(observer);
    ASSERT_TRUE(wait_for_sleeping_backend(*observer));
    EXPECT_TRUE(worker.cancel(record.id, 2));
    QueryFinished finished = only_reply<QueryFinished>(worker);
    ASSERT_FALSE(finished.outcome.ok());
    EXPECT_NE(finished.outcome.error().find("canceling statement"), std::string::npos)
        << finished.outcome.error();
}

// The password joins the record only on its way to the worker.
TEST_F(PgWorker, ASessionConnectsWithTheStoredPasswordOnly) {
    Session session;
    ConnectionRecord typed = pg_record();
    session.add_connection_local(typed);
    session.wait();
    EXPECT_TRUE(session.connected()) << session.status().text;
    ASSERT_EQ(session.connections().size(), 1u);
    EXPECT_EQ(session.connections()[0].password, "");
    // Reconnecting takes it from the store again.
    session.connect_active();
    session.wait();
    EXPECT_TRUE(session.connected()) << session.status().text;
}

TEST_F(PgWorker, ACancelledConnectEndsAtOnceAndLeavesTheWorkerReady) {
    expect_connect_cancelled_then_connects(pg_record());
}

TEST_F(PgWorker, ACancelledSshLoginEndsAtOnceAndLeavesTheWorkerReady) {
    expect_connect_cancelled_then_connects(pg_record(), HangAt::Ssh);
}

// Escape during "Connecting to …" reaches the worker through the session.
TEST_F(PgWorker, ASessionCancelsItsConnect) {
    Session session;
    EXPECT_FALSE(session.cancel_connect());
    SilentListener silent;
    ConnectionRecord hung = pg_record();
    hung.host = "127.0.0.1";
    hung.port = silent.port();
    session.add_connection_local(hung);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(session.cancel_connect());
    session.wait();
    EXPECT_FALSE(session.connected());
    EXPECT_EQ(session.status(), Status::success("Connect cancelled"));
    EXPECT_FALSE(session.cancel_connect());
}

}  // namespace
}  // namespace db::test
