// The operation interface: which requests it takes, the one tracked operation, polling to the
// end, and cancelling a real long-running SQLite statement.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/operation.h"
#include "core_fixture.h"
#include "doc/db_operation.h"

namespace db_client::app {
namespace {

namespace op = db::op;
namespace operation = velm_actions::operation;
using operation::AnswerKind;
using operation::OperationAnswer;
using operation::OperationId;

// Sends operation requests to a sample DbClientApp and checks both the answers and the session
// state behind them. A request enters through run_now or start as a mode, a kind and a JSON
// payload. A start in mode 1 that is accepted answers running and fills the single tracked slot,
// while mode 2 gives its final answer at once and leaves the slot alone. Later polls by id either
// report the end, which empties the slot, or ask for a cancel. The tests share no app, so a
// statement left running affects only its own test.
const std::string k_kind(db::k_operation_kind);
// Counts far enough to run for minutes unless interrupted.
const std::string k_long_statement =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000000) "
    "SELECT count(*) FROM n";

// Goes through the project's own JSON writer, so a request in these tests is decoded again by the
// app just as outside text would be.
std::string payload(const db::DbClientOperation& operation) {
    return db::to_json(operation);
}

// Needs an active connection, because the record is dereferenced unchecked; sample_app supplies
// one.
std::string active_id(const DbClientApp& app) {
    return app.session().active_record()->id.to_string();
}

// Polls until the answer is final, at most ten seconds.
OperationAnswer poll_to_end(DbClientApp& app, OperationId id) {
    // A steady clock keeps the limit at ten seconds even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        OperationAnswer answer = app.poll(id, false);
        // The deadline is checked after a poll, so at least one poll takes place. On timeout the
        // unfinished answer is returned and the caller's comparison fails with it in view.
        if (answer.is_finished() || std::chrono::steady_clock::now() > deadline) {
            return answer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST(Operations, RequestsThatAreNotForThisWindowAreDeclined) {
    auto app = testing::sample_app();
    EXPECT_EQ(app->accepted_kinds(), std::vector<std::string>{k_kind});
    EXPECT_EQ(app->accepted_operation_kinds(), std::vector<std::string>{k_kind});
    const std::string show = payload(op::ShowResult{active_id(*app), 1});
    struct Case {
        operation::ExecutionMode mode;
        std::string kind;
    };
    for (const Case& c : std::vector<Case>{
             {0, k_kind}, {1, "other.kind"}, {2, "other.kind"}, {2, "db_client.action"}}) {
        EXPECT_EQ(app->run_now(c.mode, c.kind, show).kind, AnswerKind::Declined);
        EXPECT_EQ(app->start(OperationId::random(), c.mode, c.kind, show).kind,
                  AnswerKind::Declined);
    }
    EXPECT_FALSE(app->tracked_operation().has_value());
    // Forgetting a pin the connection does not have says so and changes nothing.
    EXPECT_EQ(app->run_now(2, k_kind, payload(op::ForgetPinnedCertificate{active_id(*app)})),
              OperationAnswer::failed("the connection has no pinned certificate"));
}

TEST(Operations, PayloadsThatDoNotDecodeFailWithTheReadersMessage) {
    auto app = testing::sample_app();
    // Three ways to fail: text that is no JSON, an operation name the reader doesn't know, and a
    // known operation without its required field.
    for (const std::string& bad : {std::string("not json"), std::string("{\"Unknown\":{}}"),
                                   std::string("{\"Connect\":{}}")}) {
        // The expected message is taken from the reader itself, so rewording a reader error
        // doesn't break this test, but the app replacing or wrapping it does.
        const auto expected = db::db_operation_from_json(bad);
        ASSERT_FALSE(expected.ok());
        EXPECT_EQ(app->run_now(2, k_kind, bad), OperationAnswer::failed(expected.error()));
        EXPECT_EQ(app->start(OperationId::random(), 1, k_kind, bad),
                  OperationAnswer::failed(expected.error()));
    }
    // Mode 1 would have tracked a good request; decoding has to fail before anything is tracked.
    EXPECT_FALSE(app->tracked_operation().has_value());
}

TEST(Operations, ImmediateRequestsAnswerWithTheOutcome) {
    auto app = testing::sample_app();
    const std::uint64_t generation = app->session().result_generation();
    const std::string current = payload(op::ShowResult{active_id(*app), generation});
    // Five past the current generation matches no result the session holds, so the request counts
    // as stale.
    const std::string stale = payload(op::ShowResult{active_id(*app), generation + 5});
    EXPECT_EQ(app->run_now(2, k_kind, current), OperationAnswer::completed());
    // Any mode but 0 runs now through run_now.
    EXPECT_EQ(app->run_now(7, k_kind, current), OperationAnswer::completed());
    // In mode 2 start behaves like run_now: the answer is already final and there is nothing to
    // poll for.
    EXPECT_EQ(app->start(OperationId::random(), 2, k_kind, current), OperationAnswer::completed());
    EXPECT_EQ(app->run_now(2, k_kind, stale),
              OperationAnswer::failed("the query result is no longer current"));
    EXPECT_EQ(app->start(OperationId::random(), 2, k_kind, stale),
              OperationAnswer::failed("the query result is no longer current"));
    EXPECT_FALSE(app->tracked_operation().has_value());
}

TEST(Operations, TrackedRunIsReportedWhenItsResultArrives) {
    auto app = testing::sample_app();
    const OperationId id = OperationId::random();
    // Taken before the start, so that the exact increase by one below shows that a single result
    // arrived.
    const std::uint64_t before = app->session().result_generation();
    ASSERT_EQ(app->start(id, 1, k_kind, payload(op::RunQuery{active_id(*app), "SELECT 1"})),
              OperationAnswer::running());
    ASSERT_TRUE(app->tracked_operation().has_value());
    EXPECT_EQ(app->tracked_operation()->id, id);
    // The flag depends on the operation: a query leaves it false, and the same value comes back in
    // completed(false).
    EXPECT_FALSE(app->tracked_operation()->reveals_window);
    EXPECT_TRUE(app->has_pending_work());

    // Another id's poll is no news and changes nothing.
    EXPECT_EQ(app->poll(OperationId::random(), false), OperationAnswer::running());
    // A cancel under a foreign id must not reach the running statement, which still completes
    // below.
    EXPECT_EQ(app->poll(OperationId::random(), true), OperationAnswer::running());

    EXPECT_EQ(poll_to_end(*app, id), OperationAnswer::completed(false));
    EXPECT_FALSE(app->tracked_operation().has_value());
    EXPECT_EQ(app->session().result_generation(), before + 1);
    EXPECT_EQ(app->session().status().kind, db::StatusKind::Success);
    EXPECT_FALSE(app->has_pending_work());
    // Once reported, the id is unknown.
    EXPECT_EQ(app->poll(id, false), OperationAnswer::running());
}

TEST(Operations, FailedStatementIsReportedWithTheStatusText) {
    auto app = testing::sample_app();
    const OperationId id = OperationId::random();
    // The missing table doesn't stop the start: the statement is accepted as running and its
    // failure only shows up in a later poll.
    ASSERT_EQ(app->start(id, 1, k_kind,
                         payload(op::RunQuery{active_id(*app), "SELECT * FROM no_such_table"})),
              OperationAnswer::running());
    const OperationAnswer answer = poll_to_end(*app, id);
    // Checked first because the expected answer is built from this status text.
    ASSERT_EQ(app->session().status().kind, db::StatusKind::Error);
    EXPECT_EQ(answer, OperationAnswer::failed_with_code(std::string(k_operation_failed_code),
                                                        app->session().status().text, false));
    // Without this, an empty or unrelated status text would still satisfy the comparison above.
    EXPECT_NE(app->session().status().text.find("no_such_table"), std::string::npos);
}

TEST(Operations, AnErrorStatusLeftByEarlierWorkAlsoFailsTheOperation) {
    auto app = testing::sample_app();
    // The outcome is read from the session status when the operation ends, so an error already
    // standing there counts against an operation that did nothing wrong itself.
    app->session().set_status(db::Status::error("left over"));
    const OperationId id = OperationId::random();
    ASSERT_EQ(app->start(id, 1, k_kind, payload(op::FocusCatalog{active_id(*app), std::nullopt})),
              OperationAnswer::running());
    // One poll is enough, with no waiting loop: moving the catalog focus leaves no worker reply
    // outstanding.
    EXPECT_EQ(app->poll(id, false), OperationAnswer::failed_with_code(
                                        std::string(k_operation_failed_code), "left over", false));
}

TEST(Operations, ConnectAndBrowseEndWhenTheWorkerHasAnswered) {
    auto app = testing::sample_app();
    const std::string sample = active_id(*app);
    const std::vector<db::DbClientOperation> operations = {
        op::Connect{sample},
        op::BrowseTable{sample, "main", "albums"},
    };
    // Each operation is polled to its end before the next start, since a second tracked start
    // would be refused as busy.
    for (const auto& operation : operations) {
        const OperationId id = OperationId::random();
        ASSERT_EQ(app->start(id, 1, k_kind, payload(operation)), OperationAnswer::running());
        EXPECT_TRUE(app->tracked_operation()->reveals_window);
        // Neither marks a statement as running, yet both are reported only after the reply.
        EXPECT_EQ(poll_to_end(*app, id), OperationAnswer::completed(true)) << payload(operation);
        // A final answer means that the replies were taken in, not merely that they were on their
        // way.
        EXPECT_EQ(app->session().pending_replies(), 0u);
    }
    ASSERT_TRUE(app->session().page_result().has_value());
}

TEST(Operations, AConnectionThatFailsToOpenIsReportedFailed) {
    auto app = testing::sample_app();
    const db::ConnectionRecord unreachable = testing::unreachable_sqlite_record();
    // Saving already tries to open the connection and leaves an error status, which the wait lets
    // arrive.
    app->save_connection(unreachable);
    app->session().wait();
    ASSERT_EQ(app->session().status().kind, db::StatusKind::Error);
    // Clears that first error. Otherwise the operation would fail on the leftover status and the
    // test would pass without Connect having failed.
    app->session().set_status(db::Status::ready());

    const OperationId id = OperationId::random();
    ASSERT_EQ(app->start(id, 1, k_kind, payload(op::Connect{unreachable.id.to_string()})),
              OperationAnswer::running());
    const OperationAnswer answer = poll_to_end(*app, id);
    ASSERT_EQ(app->session().status().kind, db::StatusKind::Error);
    // The last argument is true because Connect reveals the window, in failure as in success.
    EXPECT_EQ(answer, OperationAnswer::failed_with_code(std::string(k_operation_failed_code),
                                                        app->session().status().text, true));
}

TEST(Operations, RefusedTrackedStartTracksNothing) {
    auto app = testing::sample_app();
    // Browsing checks the table against the loaded schema at the start, unlike a query on a
    // missing table, so the answer is a plain failure without a code.
    EXPECT_EQ(app->start(OperationId::random(), 1, k_kind,
                         payload(op::BrowseTable{active_id(*app), "main", "nope"})),
              OperationAnswer::failed("table is no longer available in the active schema"));
    EXPECT_FALSE(app->tracked_operation().has_value());
}

TEST(Operations, CancellingALongStatement) {
    auto app = testing::sample_app();
    const std::string sample = active_id(*app);
    // Serves twice: as the still current result for ShowResult, and as proof at the end that the
    // cancelled statement produced none.
    const std::uint64_t generation = app->session().result_generation();
    const OperationId id = OperationId::random();
    ASSERT_EQ(app->start(id, 1, k_kind, payload(op::RunQuery{sample, k_long_statement})),
              OperationAnswer::running());

    // One operation at a time; immediate requests and the window's own calls still go.
    EXPECT_EQ(app->start(OperationId::random(), 1, k_kind, payload(op::Connect{sample})),
              OperationAnswer::failed(std::string(k_operation_busy)));
    // Mode 2 bypasses the tracked slot, and the old result stays current while the long statement
    // is still running.
    EXPECT_EQ(
        app->start(OperationId::random(), 2, k_kind, payload(op::ShowResult{sample, generation})),
        OperationAnswer::completed());
    EXPECT_EQ(app->tracked_operation()->id, id);

    // The worker may not have begun the statement yet: until it has, a cancel is refused and
    // the operation stays tracked.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The second argument turns the poll into a cancel request.
    OperationAnswer answer = app->poll(id, true);
    // Only the coded refusal is retried. Any other answer leaves the loop and is judged by the
    // comparison after it.
    while (answer.kind == AnswerKind::FailedWithCode &&
           std::chrono::steady_clock::now() < deadline) {
        EXPECT_EQ(answer.code, k_cancel_not_active_code);
        EXPECT_EQ(answer.message, k_cancel_not_active);
        ASSERT_TRUE(app->tracked_operation().has_value());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        answer = app->poll(id, true);
    }
    // An accepted cancel gives up the tracking at once, without waiting for the statement to stop;
    // that is why the session is waited for separately below.
    EXPECT_EQ(answer, OperationAnswer::cancellation_requested(std::string(k_cancel_requested), id));
    EXPECT_FALSE(app->tracked_operation().has_value());

    // The interrupted statement ends without a result.
    app->session().wait();
    EXPECT_FALSE(app->session().running().has_value());
    EXPECT_EQ(app->session().result_generation(), generation);
}

TEST(Operations, CancellingAfterTheStatementFinished) {
    auto app = testing::sample_app();
    const OperationId id = OperationId::random();
    ASSERT_EQ(app->start(id, 1, k_kind, payload(op::RunQuery{active_id(*app), "SELECT 1"})),
              OperationAnswer::running());
    // The statement is over after this, but no poll has reported it, so the operation is still
    // tracked.
    app->session().wait();
    // There is nothing left to interrupt, so the cancel is refused. The refusal must not use up
    // the result, which the plain poll below still reports.
    EXPECT_EQ(app->poll(id, true),
              OperationAnswer::failed_with_code(std::string(k_cancel_not_active_code),
                                                std::string(k_cancel_not_active)));
    ASSERT_TRUE(app->tracked_operation().has_value());
    EXPECT_EQ(app->poll(id, false), OperationAnswer::completed(false));
}

TEST(Operations, AStatementRunFromTheWindowBlocksTrackedStarts) {
    auto app = testing::sample_app();
    // Run directly rather than through start: the session has a running statement while the
    // tracked slot stays empty, so the busy answer below must come from the session.
    app->run_sql(k_long_statement);
    ASSERT_TRUE(app->session().running().has_value());
    EXPECT_FALSE(app->tracked_operation().has_value());
    EXPECT_EQ(app->start(OperationId::random(), 1, k_kind,
                         payload(op::RunQuery{active_id(*app), "SELECT 1"})),
              OperationAnswer::failed(std::string(k_operation_busy)));
    // Stop it so the test ends promptly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // cancel_running returns false until there is a statement it can interrupt, so it is repeated
    // until it takes hold or the deadline passes.
    while (!app->session().cancel_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    app->session().wait();
}

}  // namespace
}  // namespace db_client::app
