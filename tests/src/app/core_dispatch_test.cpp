// The dispatcher: every operation's checks in their order, with their messages, and the effects
// of the ones that pass, on the real sample workspace.
#include <gtest/gtest.h>

#include <functional>

#include "app/operation.h"
#include "core_fixture.h"
#include "doc/db_operation.h"

namespace db_client::app {
namespace {

namespace op = db::op;

// Sends operations to DbClientApp::dispatch() and checks its answer, which is a message when the
// operation is refused and std::nullopt when it is accepted. The refusals come from a table whose
// rows prepare the app, build the operation from its current ids and result generation, and name
// the expected message. Accepted operations start work that finishes later, so the tests call the
// session's wait() before they read results, pages or the connected state. Tests build their own
// sample app, because dispatching and saving connections change the state that later checks would
// see.
constexpr const char* k_not_uuid = "not-a-uuid";

// at() throws when the index is past the list, so a wrong index stops the test instead of reading
// outside the vector.
std::string id_of(const DbClientApp& app, std::size_t index) {
    return app.session().connections().at(index).id.to_string();
}

std::string active_id(const DbClientApp& app) {
    return id_of(app, app.session().active_index());
}

// The sample with a connection made active whose database cannot be opened (its folder does not
// exist), so the session is not connected.
void activate_unopened(DbClientApp& app) {
    // The id is random, so it is kept in a local for the check below that this very record became
    // the active one.
    const db::ConnectionRecord record = testing::unreachable_sqlite_record();
    // In sample mode saving adds the record at once and makes it active, so no document or
    // synchronisation is needed here.
    app.save_connection(record);
    app.session().wait();  // the attempt to connect has failed
    // ASSERT macros need a function returning void. A failure here leaves this helper but not its
    // caller, which goes on to its own checks.
    ASSERT_EQ(app.session().active_record()->id, record.id);
    ASSERT_FALSE(app.session().connected());
}

// The other fields are plausible where they can be, such as the current result generation, so that
// the malformed id is what decides the answer.
TEST(Dispatch, ConnectionIdThatIsNoUuidFailsEveryVariantFirst) {
    auto app = testing::sample_app();
    const std::vector<db::DbClientOperation> operations = {
        op::FocusCatalog{k_not_uuid, std::nullopt},
        op::ShowResult{k_not_uuid, app->session().result_generation()},
        op::RunHistory{k_not_uuid, 1},
        op::RunQuery{k_not_uuid, "SELECT 1"},
        op::Connect{k_not_uuid},
        op::BrowseTable{k_not_uuid, "main", "albums"},
        op::ExportCsv{"", app->session().result_generation()},
    };
    for (const auto& operation : operations) {
        // The JSON form of the operation is printed on failure, which tells which variant gave
        // another answer.
        EXPECT_EQ(app->dispatch(operation), std::string(k_invalid_connection_id))
            << db::to_json(operation);
    }
    EXPECT_EQ(app->session().serial_counter(), 1u);  // nothing ran besides the start-up query
}

// One row of the refusal table. The operation is a function and not a value because connection ids
// and generations are known only once the app exists.
struct Refusal {
    const char* name;
    std::function<void(DbClientApp&)> prepare;  // may be empty
    // Called after prepare, so a row that switches connections sees the new active id.
    std::function<db::DbClientOperation(const DbClientApp&)> operation;
    const char* message;
};

// The rows outlive this function, so their lambdas capture the three helpers by value; a capture
// by reference would dangle once the table is returned.
std::vector<Refusal> refusals() {
    // The sample lists three connections and starts on index 0, so index 2 is a well-formed,
    // listed id that is not active.
    const auto other = [](const DbClientApp& a) { return id_of(a, 2); };
    const auto active = [](const DbClientApp& a) { return active_id(a); };
    const auto current = [](const DbClientApp& a) { return a.session().result_generation(); };
    return {
        {"focus on a connection that is not active",
         {},
         [=](const DbClientApp& a) -> db::DbClientOperation {
             return op::FocusCatalog{other(a), std::nullopt};
         },
         "the catalog connection is no longer active"},
        {"focus on a schema the catalogue lacks",
         {},
         [=](const DbClientApp& a) -> db::DbClientOperation {
             // Differs from the existing schema "main" in case alone, so this row also fixes that
             // the lookup is case-sensitive.
             return op::FocusCatalog{active(a), "Main"};
         },
         "schema is no longer available in the active catalog"},
        {"show an older result",
         {},
         [=](const DbClientApp& a) -> db::DbClientOperation {
             // One behind the current generation, with the right connection: the generation alone
             // causes the refusal.
             return op::ShowResult{active(a), current(a) - 1};
         },
         "the query result is no longer current"},
        {"show a result of another connection",
         {},
         [=](const DbClientApp& a) -> db::DbClientOperation {
             // The reverse of the row above: the generation is current and the connection is
             // wrong. Both halves have to match.
             return op::ShowResult{other(a), current(a)};
         },
         "the query result is no longer current"},
        {"history of a generation not held",
         {},
         [=](const DbClientApp& a) -> db::DbClientOperation {
             // One ahead of the newest result, so no entry can have this generation yet.
             return op::RunHistory{active(a), current(a) + 1};
         },
         "the local history entry is no longer available"},
        {"history of another connection's id",
         {},
         [=](const DbClientApp& a) -> db::DbClientOperation {
             // A generation that is in the history is still not found under another connection's
             // id.
             return op::RunHistory{other(a), current(a)};
         },
         "the local history entry is no longer available"},
        {"history whose connection is not open", activate_unopened,
         [](const DbClientApp& a) -> db::DbClientOperation {
             // Index 0 is the sample connection that ran the start-up query. The active id would
             // now name the unopened connection, which has no entry, and the refusal would be the
             // one for an unavailable entry instead.
             return op::RunHistory{id_of(a, 0), a.session().result_generation()};
         },
         "the history entry's connection is no longer open"},
        {"run on a connection that is not active",
         {},
         [=](const DbClientApp& a) -> db::DbClientOperation {
             // This connection is listed but not active, so the answer differs from that of the
             // next row, where the connection is active but not open.
             return op::RunQuery{other(a), "SELECT 1"};
         },
         "the requested connection is no longer active"},
        {"run on the active connection before it is open", activate_unopened,
         [=](const DbClientApp& a) -> db::DbClientOperation {
             // Evaluated after activate_unopened(), so this id is the unreachable connection's. It
             // passes the check for the active connection and fails on the one for an open
             // connection.
             return op::RunQuery{active(a), "SELECT 1"};
         },
         "connect to this database before running SQL"},
        {"connect to an id that is not listed",
         {},
         [](const DbClientApp&) -> db::DbClientOperation {
             // A fresh random id is well formed, so it gets past the UUID check and fails because
             // no listed connection has it.
             return op::Connect{db::Uuid::random_v4().to_string()};
         },
         "connection is no longer available"},
        {"browse on a connection that is not active",
         {},
         [=](const DbClientApp& a) -> db::DbClientOperation {
             // Unlike RunQuery, browsing gives the same message for a connection that is not
             // active and for one that is not open.
             return op::BrowseTable{other(a), "main", "albums"};
         },
         "the table's connection is no longer open"},
        {"browse on the active connection before it is open", activate_unopened,
         [=](const DbClientApp& a) -> db::DbClientOperation {
             return op::BrowseTable{active(a), "main", "albums"};
         },
         "the table's connection is no longer open"},
        {"browse a table the schema lacks",
         {},
         [=](const DbClientApp& a) -> db::DbClientOperation {
             return op::BrowseTable{active(a), "main", "no_such_table"};
         },
         "table is no longer available in the active schema"},
        {"browse a table under another schema's name",
         {},
         [=](const DbClientApp& a) -> db::DbClientOperation {
             // The table name exists, but under "main". The lookup goes by the pair of schema and
             // table, not by the table name alone.
             return op::BrowseTable{active(a), "temp", "albums"};
         },
         "table is no longer available in the active schema"},
        {"export an older result",
         {},
         [=](const DbClientApp& a) -> db::DbClientOperation {
             // This generation is one ahead of the current one. It is refused with the same
             // message that ShowResult gives for one behind.
             return op::ExportCsv{active(a), current(a) + 1};
         },
         "the query result is no longer current"},
        {"export from another connection",
         {},
         [=](const DbClientApp& a) -> db::DbClientOperation {
             return op::ExportCsv{other(a), current(a)};
         },
         "the query result is no longer current"},
    };
}

// A refusal must do nothing but return its message: no switch of connection, no status text, no
// work for the worker and no redraw.
TEST(Dispatch, RefusalsLeaveTheStateAsItWas) {
    for (const Refusal& r : refusals()) {
        SCOPED_TRACE(r.name);
        // Built anew for each row, since prepare may add a connection and make it active.
        auto app = testing::sample_app();
        if (r.prepare) {
            r.prepare(*app);
        }
        // Taken after prepare, so what the row's own set-up changed is not held against the
        // dispatcher.
        const std::size_t active = app->session().active_index();
        const db::Status status = app->session().status();
        // The navigator starts open and a successful FocusCatalog opens it. Closing it first makes
        // a wrongly applied focus visible.
        app->set_navigator_open(false);
        // Comes after the set-up, so a redraw requested by prepare or by closing the navigator
        // does not count.
        app->clear_redraw();
        EXPECT_EQ(app->dispatch(r.operation(*app)), std::string(r.message));
        EXPECT_EQ(app->session().active_index(), active);
        // dispatch() hands the message to its caller and leaves the status alone; it is run_sql()
        // that turns such a message into an error status.
        EXPECT_EQ(app->session().status(), status);
        EXPECT_EQ(app->session().pending_replies(), 0u);
        EXPECT_FALSE(app->navigator_open());
        EXPECT_FALSE(app->redraw_requested());
    }
}

TEST(Dispatch, ExportNeedsARowResult) {
    auto app = testing::sample_app();
    // A statement without result columns leaves a result that returns no rows.
    app->session().run("CREATE TABLE scratch (a INTEGER)");
    // The result is in place only after wait(), and the two assertions below depend on it.
    app->session().wait();
    ASSERT_TRUE(app->session().query_result().has_value());
    ASSERT_FALSE(app->session().query_result()->returns_rows);
    // The connection id and the generation are both current, so the check reached here is the one
    // for returned rows.
    EXPECT_EQ(app->dispatch(op::ExportCsv{active_id(*app), app->session().result_generation()}),
              std::string("only row-returning query results can be exported as CSV"));

    // A connection opened afresh has no result yet.
    testing::ScratchFolder scratch;
    db::ConnectionRecord record;
    record.id = db::Uuid::random_v4();
    record.name = "Scratch";
    record.engine = db::Engine::Sqlite;
    // The folder exists, unlike that of unreachable_sqlite_record(), so connecting succeeds
    // although the file is not there beforehand.
    record.file_path = (scratch.path() / "scratch.sqlite").string();
    app->save_connection(record);
    app->session().wait();
    ASSERT_TRUE(app->session().connected());
    // The sample's result does not carry over to the newly active connection.
    ASSERT_FALSE(app->session().query_result().has_value());
    // Passing the session's own generation keeps the generation check out of play, which leaves
    // the absent result as the reason.
    EXPECT_EQ(app->dispatch(op::ExportCsv{active_id(*app), app->session().result_generation()}),
              std::string("there is no query result to export"));
    // ShowResult has no message of its own for an absent result and answers as it does for an
    // outdated one.
    EXPECT_EQ(app->dispatch(op::ShowResult{active_id(*app), app->session().result_generation()}),
              std::string("the query result is no longer current"));
}

// The steps share one app and build on each other, so each one that starts work is followed by
// wait() before the next begins.
TEST(Dispatch, EffectsOfTheOperationsThatPass) {
    auto app = testing::sample_app();
    db::Session& s = app->session();
    const std::string sample = active_id(*app);

    // Focus with no schema only opens the navigator; with one it opens it too.
    for (const std::optional<std::string>& schema :
         {std::optional<std::string>(), std::optional<std::string>("main")}) {
        // Reset inside the loop, otherwise the first focus would leave the navigator open and the
        // second would prove nothing.
        app->set_navigator_open(false);
        app->clear_redraw();
        EXPECT_EQ(app->dispatch(op::FocusCatalog{sample, schema}), std::nullopt);
        EXPECT_TRUE(app->navigator_open());
        EXPECT_TRUE(app->redraw_requested());
    }

    // Showing the current result brings the Query tab back.
    app->select_tab(db::ResultTab::Structure);
    EXPECT_EQ(app->dispatch(op::ShowResult{sample, s.result_generation()}), std::nullopt);
    EXPECT_EQ(s.tab(), db::ResultTab::Query);

    // Browsing makes the relation the target and loads its first page.
    EXPECT_EQ(app->dispatch(op::BrowseTable{sample, "main", "tracks"}), std::nullopt);
    // The target is set at once by dispatch(), while the page itself comes with the worker's reply
    // after wait().
    ASSERT_TRUE(s.browse_target().has_value());
    EXPECT_EQ(s.browse_target()->relation, "tracks");
    s.wait();
    ASSERT_TRUE(s.page_result().has_value());
    EXPECT_FALSE(s.page_result()->rows.empty());

    // Running, then re-running that statement from the history.
    EXPECT_EQ(app->dispatch(op::RunQuery{sample, "SELECT 41 + 1 AS answer"}), std::nullopt);
    // Read before wait(), which takes in the reply and replaces this text with the outcome of the
    // query.
    EXPECT_EQ(s.status(), db::Status::working("Running…"));
    s.wait();
    // Read after wait(), so it is the generation of the finished query and names its history
    // entry.
    const std::uint64_t generation = s.result_generation();
    ASSERT_EQ(s.history().entries().back().statement, "SELECT 41 + 1 AS answer");
    EXPECT_EQ(app->dispatch(op::RunHistory{sample, generation}), std::nullopt);
    EXPECT_TRUE(s.running().has_value());
    s.wait();
    // A re-run is a new result with its own generation; it does not replace the entry it came
    // from.
    EXPECT_EQ(s.result_generation(), generation + 1);
    EXPECT_EQ(s.history().entries().back().statement, "SELECT 41 + 1 AS answer");

    // The session's own refusal shows only in the status: the dispatcher still succeeds.
    EXPECT_EQ(app->dispatch(op::RunQuery{sample, "SELECT 1"}), std::nullopt);
    // There is no wait() between the two, so the first query still counts as running when the
    // second arrives.
    EXPECT_EQ(app->dispatch(op::RunQuery{sample, "SELECT 2"}), std::nullopt);
    EXPECT_EQ(s.status(), db::Status::error("A query is already running"));
    s.wait();
}

// If the start-up result had generation 1, the re-run would make 2 and the loop 3 to 22. Entry 1
// would then have 21 newer results after it and be gone, while entry 22 could still be run again.
TEST(Dispatch, HistoryEntriesAgeOutAfterTwentyResults) {
    auto app = testing::sample_app();
    db::Session& s = app->session();
    const std::string sample = active_id(*app);
    const std::uint64_t first = s.result_generation();
    // Shows that the entry can be run before the loop, so the later refusal is due to its age.
    ASSERT_EQ(app->dispatch(op::RunHistory{sample, first}), std::nullopt);
    s.wait();
    for (int i = 0; i < 20; ++i) {
        s.run("SELECT " + std::to_string(i));
        // Needed in every pass: a run started while another is in progress is refused and would
        // add no result.
        s.wait();
    }
    EXPECT_EQ(app->dispatch(op::RunHistory{sample, first}),
              std::string("the local history entry is no longer available"));
    EXPECT_EQ(app->dispatch(op::RunHistory{sample, s.result_generation()}), std::nullopt);
    s.wait();
}

TEST(Dispatch, ConnectMakesAListedConnectionActive) {
    auto app = testing::sample_app();
    testing::ScratchFolder scratch;
    db::ConnectionRecord record;
    record.id = db::Uuid::random_v4();
    record.name = "Second";
    record.engine = db::Engine::Sqlite;
    record.file_path = (scratch.path() / "second.sqlite").string();
    app->save_connection(record);
    // Saving made the new connection active, so the Connect below is a real switch back and not a
    // repeat.
    ASSERT_EQ(app->session().active_record()->id, record.id);

    const std::string sample = id_of(*app, 0);
    EXPECT_EQ(app->dispatch(op::Connect{sample}), std::nullopt);
    // The active index changes within dispatch(); the connection counts as open only after the
    // wait() that follows.
    EXPECT_EQ(app->session().active_index(), 0u);
    app->session().wait();
    EXPECT_TRUE(app->session().connected());
    // The catalogue now is the sample's again, so its tables browse.
    EXPECT_EQ(app->dispatch(op::BrowseTable{sample, "main", "albums"}), std::nullopt);
    app->session().wait();
}

// The runtime reports a failed save of the workspace document (it keeps retrying); the window
// shows it instead of losing edits silently.
TEST(Dispatch, AFailedSaveIsAnErrorStatus) {
    auto app = testing::sample_app();
    // Cleared first so that the redraw checked at the end can only come from the failed save.
    app->clear_redraw();
    // Called directly with the reason alone; the app puts its own sentence in front of it.
    app->document_save_failed("cannot append to the log: No space left on device");
    EXPECT_EQ(
        app->session().status(),
        db::Status::error(
            "The workspace could not be saved: cannot append to the log: No space left on device"));
    EXPECT_TRUE(app->redraw_requested());
}

}  // namespace
}  // namespace db_client::app
