// The PostgreSQL engine behind the worker: cancellation from the interface thread, a truncated
// result answered before the rest is read, and no connection after a failed connect.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engines/cancel_token.h"
#include "engines/worker.h"
#include "pg_test_server.h"

namespace db::test {
namespace {

using PgWorker = PgTest;

template <class T>
T only_reply(WorkerHandle& worker) {
    std::vector<WorkerReply> replies = worker.wait_all();
    EXPECT_EQ(replies.size(), 1u);
    if (replies.size() != 1 || !std::holds_alternative<T>(replies[0])) {
        ADD_FAILURE() << "unexpected reply";
        return T{Error{"unexpected reply"}, std::nullopt, Uuid{}, 0};
    }
    return std::get<T>(std::move(replies[0]));
}

TEST_F(PgWorker, CancelsALongStatementFromAnotherThread) {
    LiveConnectionPtr live = open_pg_or_fail(pg_record());
    ASSERT_TRUE(live);
    const CancelToken token = live->cancel_token();
    const auto started = std::chrono::steady_clock::now();
    // Repeated until the statement ends: a request that arrives before the statement starts is
    // ignored by the server.
    std::atomic<bool> finished{false};
    std::thread canceller([&token, &finished] {
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            start_cancel(token);
        }
    });
    Outcome<ResultSet> outcome = live->run_statement("SELECT pg_sleep(30)");
    finished = true;
    canceller.join();
    ASSERT_FALSE(outcome.ok());
    EXPECT_NE(outcome.error().find("canceling statement due to user request"), std::string::npos)
        << outcome.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // A cancel request still on its way from the loop above may land on the next statement (the
    // server cannot tell requests apart); only a connection that stays broken is a fault.
    Outcome<ResultSet> after = live->run_statement("SELECT 1");
    for (int attempt = 0; attempt < 5 && !after.ok() &&
                          after.error().find("canceling statement") != std::string::npos;
         ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = live->run_statement("SELECT 1");
    }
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
    bool cancelled = false;
    for (int attempt = 0; attempt < 200 && !cancelled; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cancelled = worker.cancel(record.id, 1);
    }
    EXPECT_TRUE(cancelled);
    QueryFinished finished = only_reply<QueryFinished>(worker);
    ASSERT_FALSE(finished.outcome.ok());
    EXPECT_NE(finished.outcome.error().find("canceling statement"), std::string::npos);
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
    EXPECT_FALSE(first.catalog.has_value());
    const auto& second = std::get<QueryFinished>(replies[1]);
    ASSERT_TRUE(second.outcome.ok()) << second.outcome.error();
    EXPECT_EQ(second.serial, 2u);
    EXPECT_EQ(second.outcome.value().rows.at(0).at(0), Cell::text("next"));

    // A statement without result columns comes back with the reloaded catalogue.
    worker.send(db::Run{"CREATE TABLE made_by_worker (x int)", record.id, 3});
    QueryFinished created = only_reply<QueryFinished>(worker);
    ASSERT_TRUE(created.catalog.has_value());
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

}  // namespace
}  // namespace db::test
