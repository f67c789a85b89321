#include "engines/worker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Never finishes by itself: only an interrupt ends it.
constexpr const char* k_endless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

class WorkerTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place and creates the folder, so it needs a
        // writable buffer and not a literal.
        std::string pattern = (fs::temp_directory_path() / "worker_XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // The path is built inside the test's folder, and the file need not exist: SQLite creates it.
    // Each call gives a new id, so a test must reuse the same record to address the same
    // connection.
    ConnectionRecord sqlite_record(const char* file, const char* name = "local") {
        ConnectionRecord record;
        record.id = Uuid::random_v4();
        record.name = name;
        record.engine = Engine::Sqlite;
        record.file_path = (dir_ / file).string();
        return record;
    }

    // For use when exactly one reply is outstanding, since wait_all takes everything that is
    // pending. The empty case returns a default reply, because calling front on an empty vector is
    // undefined.
    static WorkerReply one(WorkerHandle& worker) {
        std::vector<WorkerReply> replies = worker.wait_all();
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? WorkerReply{} : std::move(replies.front());
    }

    // Sends a Run and returns its reply.
    static QueryFinished run(WorkerHandle& worker, const Uuid& id, std::uint64_t serial,
                             std::string sql) {
        worker.send(db::Run{std::move(sql), id, serial});
        WorkerReply reply = one(worker);
        EXPECT_TRUE(std::holds_alternative<QueryFinished>(reply));
        return std::holds_alternative<QueryFinished>(reply)
                   ? std::move(std::get<QueryFinished>(reply))
                   : QueryFinished{Error{"no reply"}, nullptr, {}, 0};
    }

    // Calls cancel once the Run is executing (the first call that finds it in the slot), then
    // collects `expected` replies. One interruption must be enough.
    static std::vector<WorkerReply> cancel_when_running(WorkerHandle& worker, const Uuid& id,
                                                        std::uint64_t serial,
                                                        std::size_t expected = 1) {
        // The statement must run long enough to be caught here, since a run that has finished is
        // never found and this loop has no time limit.
        while (!worker.cancel(id, serial)) {
            std::this_thread::sleep_for(1ms);
        }
        std::vector<WorkerReply> replies;
        // During these 20 seconds cancel is not called again, so an interruption that gets lost
        // shows up as a failure instead of being hidden by a second one.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (replies.size() < expected && std::chrono::steady_clock::now() < deadline) {
            for (WorkerReply& r : worker.poll()) {
                replies.push_back(std::move(r));
            }
            std::this_thread::sleep_for(1ms);
        }
        if (replies.size() < expected) {
            ADD_FAILURE() << "the interrupted statement did not end";
            // Reached only after the failure is recorded. An endless statement would keep the
            // worker busy, so it is now interrupted repeatedly until the expected replies are in
            // and the test can end.
            while (replies.size() < expected) {
                worker.cancel(id, serial);
                for (WorkerReply& r : worker.poll()) {
                    replies.push_back(std::move(r));
                }
                std::this_thread::sleep_for(1ms);
            }
        }
        return replies;
    }

    fs::path dir_;
};

// Nothing is connected, so each request fails, but its reply must still carry the ids, serial,
// relation and offset it was sent with: the receiver has no other means of matching a reply to its
// request. The serials 7 and 8 also show that the order is kept.
TEST_F(WorkerTest, WithoutConnectionEveryRequestEchoesItsIdentity) {
    WorkerHandle worker = WorkerHandle::start();
    const Uuid id = Uuid::random_v4();
    worker.send(db::Run{"SELECT 1", id, 7});
    worker.send(Browse{"main", "t", id, 100, 300});
    worker.send(db::Run{"SELECT 2", id, 8});
    EXPECT_EQ(worker.pending(), 3u);
    std::vector<WorkerReply> replies = worker.wait_all();
    EXPECT_EQ(worker.pending(), 0u);
    ASSERT_EQ(replies.size(), 3u);

    const auto& first = std::get<QueryFinished>(replies[0]);
    ASSERT_FALSE(first.outcome);
    EXPECT_EQ(first.outcome.error(), "No live connection");
    EXPECT_EQ(first.connection_id, id);
    EXPECT_EQ(first.serial, 7u);
    EXPECT_FALSE(first.catalog);

    const auto& page = std::get<Page>(replies[1]);
    ASSERT_FALSE(page.outcome);
    EXPECT_EQ(page.outcome.error(), "No live connection");
    EXPECT_EQ(page.schema, "main");
    EXPECT_EQ(page.relation, "t");
    EXPECT_EQ(page.connection_id, id);
    EXPECT_EQ(page.offset, 300u);

    EXPECT_EQ(std::get<QueryFinished>(replies[2]).serial, 8u);
}

TEST_F(WorkerTest, WaitAllWithNothingPendingReturnsAtOnce) {
    WorkerHandle worker = WorkerHandle::start();
    EXPECT_TRUE(worker.wait_all().empty());
    EXPECT_TRUE(worker.poll().empty());
    EXPECT_EQ(worker.pending(), 0u);
}

TEST_F(WorkerTest, ConnectRunBrowseAndFailedReconnect) {
    std::atomic<int> wakes{0};
    std::optional<WorkerHandle> handle = WorkerHandle::start([&] { wakes.fetch_add(1); });
    WorkerHandle& worker = *handle;
    ConnectionRecord good = sqlite_record("a.db", "Alpha");
    worker.send(Connect{good});
    WorkerReply reply = one(worker);
    ASSERT_TRUE(std::holds_alternative<Connected>(reply));
    const auto& connected = std::get<Connected>(reply);
    EXPECT_EQ(connected.name, "Alpha");
    EXPECT_EQ(connected.connection_id, good.id);
    ASSERT_EQ(connected.catalog->schemas.size(), 1u);
    EXPECT_TRUE(connected.catalog->schemas[0].relations.empty());

    QueryFinished created = run(worker, good.id, 1, "CREATE TABLE t(x INTEGER)");
    ASSERT_TRUE(created.outcome);
    EXPECT_FALSE(created.outcome.value().returns_rows);
    ASSERT_TRUE(created.catalog);
    ASSERT_NE(created.catalog->find("main", "t"), nullptr);

    QueryFinished inserted = run(worker, good.id, 2, "INSERT INTO t VALUES (1), (2)");
    ASSERT_TRUE(inserted.outcome);
    EXPECT_EQ(inserted.outcome.value().affected_rows, 2);
    ASSERT_TRUE(inserted.catalog);
    EXPECT_EQ(inserted.catalog->find("main", "t")->row_count, 2u);

    QueryFinished selected = run(worker, good.id, 3, "SELECT * FROM t");
    ASSERT_TRUE(selected.outcome);
    EXPECT_EQ(selected.outcome.value().rows.size(), 2u);
    EXPECT_FALSE(selected.catalog);
    EXPECT_EQ(selected.serial, 3u);

    QueryFinished failed = run(worker, good.id, 4, "DROP TABLE missing");
    ASSERT_FALSE(failed.outcome);
    EXPECT_EQ(failed.outcome.error(), "no such table: missing");
    EXPECT_FALSE(failed.catalog);

    worker.send(Browse{"main", "t", good.id, 1, 1});
    reply = one(worker);
    const auto& page = std::get<Page>(reply);
    ASSERT_TRUE(page.outcome);
    EXPECT_EQ(page.outcome.value().rows, (std::vector<std::vector<Cell>>{{Cell::integer(2)}}));
    EXPECT_EQ(page.relation, "t");
    EXPECT_EQ(page.offset, 1u);

    ConnectionRecord bad = sqlite_record("", "Broken");
    bad.file_path.clear();
    worker.send(Connect{bad});
    reply = one(worker);
    ASSERT_TRUE(std::holds_alternative<ConnectFailed>(reply));
    EXPECT_EQ(std::get<ConnectFailed>(reply).name, "Broken");
    EXPECT_EQ(std::get<ConnectFailed>(reply).error, "SQLite connection has no file path");
    EXPECT_EQ(std::get<ConnectFailed>(reply).connection_id, bad.id);

    QueryFinished after = run(worker, good.id, 5, "SELECT 1");
    ASSERT_FALSE(after.outcome);
    EXPECT_EQ(after.outcome.error(), "No live connection");

    // One wake per reply; the last may still be under way until the thread has ended.
    handle.reset();
    EXPECT_EQ(wakes.load(), 8);
}

TEST_F(WorkerTest, ConnectReplacesThePreviousConnection) {
    WorkerHandle worker = WorkerHandle::start();
    ConnectionRecord first = sqlite_record("first.db");
    ConnectionRecord second = sqlite_record("second.db");
    // All four requests are queued at once, which shows that each statement is executed on the
    // connection opened just before it. If the first database were still open, the last query
    // would list only_in_first.
    worker.send(Connect{first});
    worker.send(db::Run{"CREATE TABLE only_in_first(x)", first.id, 1});
    worker.send(Connect{second});
    worker.send(db::Run{"SELECT name FROM sqlite_master", second.id, 2});
    std::vector<WorkerReply> replies = worker.wait_all();
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<Connected>(replies[2]));
    const auto& listed = std::get<QueryFinished>(replies[3]);
    ASSERT_TRUE(listed.outcome);
    EXPECT_TRUE(listed.outcome.value().rows.empty());
}

TEST_F(WorkerTest, CancelInterruptsOnlyTheRunningStatement) {
    WorkerHandle worker = WorkerHandle::start();
    ConnectionRecord record = sqlite_record("c.db");
    worker.send(Connect{record});
    ASSERT_TRUE(std::holds_alternative<Connected>(one(worker)));

    QueryFinished done = run(worker, record.id, 1, "SELECT 1");
    ASSERT_TRUE(done.outcome);
    EXPECT_FALSE(worker.cancel(record.id, 1));  // already finished

    // The second statement is queued behind an endless one, so it cannot start until the first has
    // been interrupted.
    worker.send(db::Run{k_endless, record.id, 2});
    worker.send(db::Run{"SELECT 42", record.id, 3});
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Waits with executing instead of cancel, because the checks that follow need the statement to
    // be still running.
    while (!worker.executing(record.id, 2) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(worker.executing(record.id, 2));
    EXPECT_FALSE(worker.executing(record.id, 3));
    // The slot holds the first run; the queued one cannot be cancelled yet.
    EXPECT_FALSE(worker.cancel(record.id, 3));
    // The serial is right but the connection id is not: both must match before anything is
    // interrupted.
    EXPECT_FALSE(worker.cancel(Uuid::random_v4(), 2));

    std::vector<WorkerReply> replies = cancel_when_running(worker, record.id, 2, 2);
    ASSERT_EQ(replies.size(), 2u);
    const auto& interrupted = std::get<QueryFinished>(replies[0]);
    EXPECT_EQ(interrupted.serial, 2u);
    ASSERT_FALSE(interrupted.outcome);
    EXPECT_EQ(interrupted.outcome.error(), "interrupted");
    EXPECT_FALSE(interrupted.catalog);

    const auto& next = std::get<QueryFinished>(replies[1]);
    EXPECT_EQ(next.serial, 3u);
    // The interruption must end with the statement it was meant for; if it carried over, this
    // innocent query would fail as well.
    ASSERT_TRUE(next.outcome) << next.outcome.error();
    EXPECT_EQ(next.outcome.value().rows.at(0).at(0), Cell::integer(42));
    EXPECT_FALSE(worker.cancel(record.id, 2));
}

TEST_F(WorkerTest, InterruptTokenOutlivesItsConnection) {
    WorkerHandle worker = WorkerHandle::start();
    ConnectionRecord record = sqlite_record("d.db");
    worker.send(Connect{record});
    worker.send(db::Run{k_endless, record.id, 1});
    // Two replies are expected because the one for the connect has not been collected yet.
    ASSERT_EQ(cancel_when_running(worker, record.id, 1, 2).size(), 2u);
    // Replacing the connection closes the old one; cancelling its finished run does nothing.
    worker.send(Connect{sqlite_record("e.db")});
    ASSERT_EQ(worker.wait_all().size(), 1u);
    EXPECT_FALSE(worker.cancel(record.id, 1));
}

TEST_F(WorkerTest, ThreadIsNamedAndEndsWithTheHandle) {
    // Linux lists each thread of the process under /proc/self/task, with its name in the file
    // comm. The comparison adds 1 for each match.
    auto worker_threads = [] {
        int count = 0;
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            count += name == "db-worker";
        }
        return count;
    };
    // Counted beforehand so that the checks compare against this number and do not assume that no
    // other worker thread exists.
    const int before = worker_threads();
    {
        WorkerHandle worker = WorkerHandle::start();
        worker.send(db::Run{"SELECT 1", Uuid::random_v4(), 1});
        ASSERT_EQ(worker.wait_all().size(), 1u);  // the thread has named itself by now
        EXPECT_EQ(worker_threads(), before + 1);
        // Moving hands over the running thread and starts no new one; the next request is answered
        // through the new handle.
        WorkerHandle moved = std::move(worker);
        moved.send(db::Run{"SELECT 1", Uuid::random_v4(), 2});
        EXPECT_EQ(moved.wait_all().size(), 1u);
        worker.send(db::Run{"SELECT 1", Uuid::random_v4(), 3});  // a moved-from handle drops it
        EXPECT_EQ(worker.pending(), 0u);
        EXPECT_TRUE(worker.wait_all().empty());
    }
    // The handle's destructor has to wait for the thread to end, otherwise the count could still
    // include it here.
    EXPECT_EQ(worker_threads(), before);
}

TEST_F(WorkerTest, DroppingTheHandleInterruptsTheStatementAndDropsTheQueue) {
    ConnectionRecord record = sqlite_record("f.db");
    {
        WorkerHandle worker = WorkerHandle::start();
        worker.send(Connect{record});
        // With the connect finished, the slow statement is the next thing the worker takes up.
        worker.wait_all();
        // Long, but it ends by itself, so a shutdown that waits for it fails instead of hanging.
        worker.send(
            db::Run{"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                    "LIMIT 100000000) SELECT count(*) FROM c",
                    record.id, 1});
        worker.send(db::Run{"CREATE TABLE queued (x)", record.id, 2});
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The handle must be dropped while the statement is executing; dropping it earlier would
        // only test the discarding of queued requests.
        while (!worker.executing(record.id, 1) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(worker.executing(record.id, 1));
    }
    // The request queued behind the interrupted statement never ran.
    WorkerHandle check = WorkerHandle::start();
    check.send(Connect{record});
    check.send(db::Run{"SELECT count(*) FROM sqlite_master WHERE name = 'queued'", record.id, 1});
    std::vector<WorkerReply> replies = check.wait_all();
    ASSERT_EQ(replies.size(), 2u);
    const auto& counted = std::get<QueryFinished>(replies[1]);
    ASSERT_TRUE(counted.outcome) << counted.outcome.error();
    EXPECT_EQ(counted.outcome.value().rows.at(0).at(0), Cell::integer(0));
}

TEST_F(WorkerTest, RunAndBrowseOnlyForTheOpenConnection) {
    WorkerHandle worker = WorkerHandle::start();
    ConnectionRecord open = sqlite_record("open.db");
    worker.send(Connect{open});
    ASSERT_TRUE(std::holds_alternative<Connected>(one(worker)));
    // An id that was never connected, while another connection is open. The error differs from the
    // one given when nothing is open, so the user learns that connecting would help.
    const Uuid other = Uuid::random_v4();
    QueryFinished refused = run(worker, other, 1, "CREATE TABLE x (i int)");
    ASSERT_FALSE(refused.outcome);
    EXPECT_EQ(refused.outcome.error(), "That connection is not open; connect to it first");
    EXPECT_EQ(refused.connection_id, other);
    EXPECT_FALSE(refused.catalog);
    // The table exists in every SQLite database, so the refusal can come only from the connection
    // id.
    worker.send(Browse{"main", "sqlite_master", other, 100, 0});
    WorkerReply page = one(worker);
    ASSERT_TRUE(std::holds_alternative<Page>(page));
    ASSERT_FALSE(std::get<Page>(page).outcome);
    EXPECT_EQ(std::get<Page>(page).outcome.error(),
              "That connection is not open; connect to it first");
    // The open connection never saw the refused statement.
    QueryFinished listed = run(worker, open.id, 2, "SELECT name FROM sqlite_master");
    ASSERT_TRUE(listed.outcome) << listed.outcome.error();
    EXPECT_TRUE(listed.outcome.value().rows.empty());
}

}  // namespace
}  // namespace db
