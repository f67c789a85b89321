// Session flows through a real worker thread and real SQLite databases (files in a temporary
// folder and in-memory ones).
#include "engines/session.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A SQLite file in a fresh temporary folder, created with a setup script.
class TempDatabase {
  public:
    // The random UUID in the folder name keeps tests that run at the same time apart. The handle
    // is closed before the constructor ends, so a session opens the file later as a connection of
    // its own. Failures are reported with EXPECT because gtest's ASSERT macros return from the
    // function, which a constructor cannot do. An empty script is valid and gives a database
    // without tables.
    explicit TempDatabase(const std::string& setup) {
        dir_ = fs::temp_directory_path() / ("session_test_" + db::Uuid::random_v4().to_string());
        fs::create_directories(dir_);
        path_ = (dir_ / "test.db").string();
        sqlite3* handle = nullptr;
        EXPECT_EQ(sqlite3_open(path_.c_str(), &handle), SQLITE_OK);
        char* error = nullptr;
        // One sqlite3_exec call runs the whole script, statement after statement. The error
        // pointer stays null on success, hence the null check in the message; sqlite3_free accepts
        // null too.
        EXPECT_EQ(sqlite3_exec(handle, setup.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(handle);
    }
    // The destructor deletes the folder, so a copy going out of scope would take the file away
    // from the object it was copied from.
    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;
    ~TempDatabase() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the process.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    fs::path dir_;
    std::string path_;
};

// Each call makes a new id, so two records with the same path still count as different
// connections. Tests that compare ids must keep the record or the id they got back.
db::ConnectionRecord sqlite_record(std::string name, std::string path) {
    db::ConnectionRecord record;
    record.id = db::Uuid::random_v4();
    record.name = std::move(name);
    record.engine = db::Engine::Sqlite;
    record.file_path = std::move(path);
    return record;
}

// Keeps the worker busy for seconds unless interrupted, yet ends by itself if an interrupt is
// lost, so such a fault costs seconds instead of hanging the run.
constexpr const char* k_slow_query =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 100000000) "
    "SELECT count(*) FROM c";

// Cancellation only succeeds once the worker has started the statement.
bool cancel_when_started(db::Session& session) {
    // The limit turns a statement that never starts into a false return, which the callers'
    // ASSERT_TRUE reports, instead of an endless loop. The steady clock is used because changes to
    // the system time do not move it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (session.cancel_running()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// gtest builds a new fixture for each test, so every test starts with a fresh database file and an
// unconnected session and can change both freely.
class SessionTest : public testing::Test {
  protected:
    // The names and contents matter to the tests: view a sorts before the tables, so picking the
    // first relation differs from picking the first table, and c is empty, so its page cannot be
    // mistaken for one of b. The catalogue therefore counts three relations, the view included.
    SessionTest()
        : db_("CREATE TABLE b (id INTEGER PRIMARY KEY, v TEXT);"
              "INSERT INTO b (v) VALUES ('one'), ('two'), ('three');"
              "CREATE TABLE c (x INTEGER);"
              "CREATE VIEW a AS SELECT * FROM b;") {}

    // Adds the file database through the local path and waits for it to connect.
    db::Uuid connect_file() {
        // Adding a record also makes it the active one and queues its connect request. The wait
        // lets the reply be applied, so callers can run statements straight away.
        const db::Uuid id = session_.add_connection_local(sqlite_record("Test file", db_.path()));
        session_.wait();
        return id;
    }

    // Running only queues the statement. The result, status and history change once wait has
    // applied the reply, so checks that belong to the finished state come after this call.
    void run_and_wait(const std::string& sql) {
        session_.run(sql);
        session_.wait();
    }

    // Reports a missing row with ADD_FAILURE and returns -1, because a function that returns a
    // value cannot use ASSERT. A first cell that holds something other than an integer makes
    // std::get throw, which gtest also counts as a failure.
    std::int64_t first_integer() const {
        const auto& result = session_.query_result();
        if (!result || result->rows.empty() || result->rows[0].empty()) {
            ADD_FAILURE() << "no result row";
            return -1;
        }
        return std::get<std::int64_t>(result->rows[0][0].value);
    }

    // Declared before the session on purpose: members are destroyed in reverse order, so the
    // session goes first and the folder is removed after it.
    TempDatabase db_;
    db::Session session_;
};

TEST_F(SessionTest, StartsEmptyAndReady) {
    EXPECT_TRUE(session_.connections().empty());
    EXPECT_EQ(session_.active_record(), nullptr);
    EXPECT_FALSE(session_.connected());
    EXPECT_EQ(session_.status(), db::Status::ready());
    EXPECT_EQ(session_.page_size(), 100u);
    EXPECT_EQ(session_.result_generation(), 0u);
    EXPECT_EQ(session_.tab(), db::ResultTab::Query);
}

// Checks both sides of the wait. Before it the session only shows that it is connecting; the
// connected flag, the catalogue and the browse target appear together when the reply is applied.
TEST_F(SessionTest, ConnectInstallsCatalogAndFirstTable) {
    session_.replace_connections({sqlite_record("Test file", db_.path())});
    session_.connect_active();
    EXPECT_EQ(session_.status(), db::Status::working("Connecting to Test file…"));
    EXPECT_FALSE(session_.connected());
    session_.wait();
    EXPECT_TRUE(session_.connected());
    EXPECT_TRUE(session_.connections()[0].connected);
    EXPECT_EQ(session_.status(), db::Status::success("Connected to Test file"));
    EXPECT_EQ(session_.table_count(), 3u);
    // The view sorts first; the data tab starts on the first table.
    ASSERT_TRUE(session_.browse_target());
    EXPECT_EQ(*session_.browse_target(), (db::RelationRef{"main", "b"}));
    // The row count comes with the catalogue: no page has been requested yet at this point.
    EXPECT_EQ(session_.browse_target_row_count(), 3u);
    EXPECT_EQ(session_.active_subtitle(), db_.path());
}

// Connects to a working database first, so the failure has something to clear. The second record
// becomes active as soon as it is added, and its failed connect must leave no catalogue or browse
// target of the first one behind.
TEST_F(SessionTest, ConnectFailureShowsTheEngineError) {
    connect_file();
    session_.add_connection_local(sqlite_record("No file", ""));
    session_.wait();
    EXPECT_FALSE(session_.connected());
    EXPECT_FALSE(session_.connections()[1].connected);
    EXPECT_EQ(session_.status(), db::Status::error("SQLite connection has no file path"));
    EXPECT_EQ(session_.table_count(), 0u);
    EXPECT_FALSE(session_.browse_target());
    // Nothing is open for it, so nothing is sent.
    session_.run("SELECT 1");
    EXPECT_EQ(session_.status(), db::Status::error("Not connected to No file"));
    EXPECT_EQ(session_.pending_replies(), 0u);
}

TEST_F(SessionTest, RunInstallsResultAndRecordsHistory) {
    const db::Uuid id = connect_file();
    session_.run("SELECT count(*) FROM b");
    EXPECT_EQ(session_.status(), db::Status::working("Running…"));
    ASSERT_TRUE(session_.running());
    // A run is identified by its connection id together with a serial that starts at 1, and the
    // same pair later finds the history entry.
    EXPECT_EQ(*session_.running(), (db::RunId{id, 1}));
    session_.wait();
    EXPECT_FALSE(session_.running());
    EXPECT_EQ(first_integer(), 3);
    EXPECT_EQ(session_.result_generation(), 1u);
    EXPECT_EQ(session_.status().kind, db::StatusKind::Success);
    // The status line and the history entry carry the same summary text, built from the installed
    // result, so neither may be formatted separately.
    EXPECT_EQ(session_.status().text, db::summary_line(*session_.query_result()));
    ASSERT_EQ(session_.history().size(), 1u);
    const db::HistoryEntry& entry = session_.history().entries()[0];
    EXPECT_EQ(entry.statement, "SELECT count(*) FROM b");
    EXPECT_EQ(entry.generation, 1u);
    EXPECT_EQ(entry.connection_id, id);
    EXPECT_EQ(entry.summary, session_.status().text);
    EXPECT_NE(session_.history().find(id, 1), nullptr);
}

// History entries are told apart by generation and not by statement text, so repeating a statement
// must not merge or replace the earlier entry.
TEST_F(SessionTest, SameTextTwiceGivesTwoEntries) {
    connect_file();
    run_and_wait("SELECT 1");
    run_and_wait("SELECT 1");
    ASSERT_EQ(session_.history().size(), 2u);
    EXPECT_EQ(session_.history().entries()[0].generation, 1u);
    EXPECT_EQ(session_.history().entries()[1].generation, 2u);
}

// This does not depend on how fast the worker is: even if the first statement has already
// finished, it counts as running until wait applies its reply. The refusal happens inside the
// session, so no serial is used up and no second request is pending, and the refused text never
// reaches the history.
TEST_F(SessionTest, SecondRunWhileRunningIsRefused) {
    connect_file();
    session_.run("SELECT 41 + 1");
    session_.run("SELECT 2");
    EXPECT_EQ(session_.status(), db::Status::error("A query is already running"));
    EXPECT_EQ(session_.serial_counter(), 1u);
    EXPECT_EQ(session_.pending_replies(), 1u);
    session_.wait();
    EXPECT_EQ(first_integer(), 42);
    ASSERT_EQ(session_.history().size(), 1u);
    EXPECT_EQ(session_.history().entries()[0].statement, "SELECT 41 + 1");
}

// An error changes only the status. The result, its generation and the history still describe the
// last statement that succeeded, so the grid and its generation stay in step.
TEST_F(SessionTest, FailedStatementKeepsThePreviousResult) {
    connect_file();
    run_and_wait("SELECT 7");
    session_.run("SELECT * FROM missing_table");
    session_.wait();
    EXPECT_EQ(session_.status().kind, db::StatusKind::Error);
    // Only the table name is looked for, which leaves the rest of the engine's message free to
    // vary.
    EXPECT_NE(session_.status().text.find("missing_table"), std::string::npos);
    EXPECT_EQ(first_integer(), 7);
    EXPECT_EQ(session_.result_generation(), 1u);
    EXPECT_EQ(session_.history().size(), 1u);
    EXPECT_FALSE(session_.running());
}

// An interrupted statement comes back from the worker as an error, but since the user asked for it
// the session shows ready instead. An earlier result is installed first to prove that cancelling
// does not clear it.
TEST_F(SessionTest, CancelLeavesReadyAndTheOldResult) {
    connect_file();
    run_and_wait("SELECT 5");
    session_.run(k_slow_query);
    ASSERT_TRUE(cancel_when_started(session_));
    // The status can be checked without a race because the reply, even if it is already queued, is
    // not applied before wait.
    EXPECT_EQ(session_.status(), db::Status::working("Cancelling query…"));
    ASSERT_TRUE(session_.cancel_requested());
    session_.wait();
    EXPECT_EQ(session_.status(), db::Status::ready());
    EXPECT_FALSE(session_.running());
    EXPECT_FALSE(session_.cancel_requested());
    EXPECT_EQ(first_integer(), 5);
    EXPECT_EQ(session_.result_generation(), 1u);
    EXPECT_EQ(session_.history().size(), 1u);
    // Nothing runs now, so there is nothing to cancel; the next statement runs normally.
    EXPECT_FALSE(session_.cancel_running());
    run_and_wait("SELECT 6");
    EXPECT_EQ(first_integer(), 6);
}

// The connect request is queued behind the statement, so the worker still executes the statement
// on the file database and replies to it. By then another record is active, and that reply must
// free the running slot without touching the result, status or history.
TEST_F(SessionTest, RepliesOfTheOldConnectionAreDroppedAfterConnectingAnother) {
    const db::Uuid file_id = connect_file();
    session_.run("SELECT count(*) FROM b");
    const db::Uuid memory_id = session_.add_connection_local(sqlite_record("Memory", ":memory:"));
    // The old statement stays the running one until its reply arrives.
    ASSERT_TRUE(session_.running());
    EXPECT_EQ(session_.running()->connection_id, file_id);
    session_.wait();
    EXPECT_FALSE(session_.running());
    EXPECT_EQ(session_.status(), db::Status::success("Connected to Memory"));
    EXPECT_TRUE(session_.connected());
    EXPECT_FALSE(session_.query_result());
    EXPECT_FALSE(session_.connections()[0].connected);
    EXPECT_TRUE(session_.connections()[1].connected);
    EXPECT_EQ(session_.active_subtitle(), "in-memory");
    run_and_wait("SELECT 99");
    EXPECT_EQ(first_integer(), 99);
    // Two statements were executed but one entry exists: the dropped reply left none, so looking
    // up the first run by the file connection's id finds nothing.
    ASSERT_EQ(session_.history().size(), 1u);
    EXPECT_EQ(session_.history().entries()[0].connection_id, memory_id);
    EXPECT_EQ(session_.history().find(file_id, 1), nullptr);
}

// The record, and with it the connection id, is the same before and after the reconnect, so
// comparing ids alone would let the old reply through. It has to be dropped because it was sent
// before the new connect.
TEST_F(SessionTest, ReplyOfARunFollowedByAReconnectIsDropped) {
    connect_file();
    session_.run("SELECT 1");
    session_.connect_active();
    session_.run("SELECT 2");  // refused while connecting
    // Two replies are due, one for the first statement and one for the connect; the refused
    // statement adds none.
    EXPECT_EQ(session_.pending_replies(), 2u);
    session_.wait();
    EXPECT_EQ(session_.status(), db::Status::success("Connected to Test file"));
    EXPECT_TRUE(session_.history().empty());
    EXPECT_FALSE(session_.query_result());
    run_and_wait("SELECT 2");
    ASSERT_EQ(session_.history().size(), 1u);
    EXPECT_EQ(session_.history().entries()[0].statement, "SELECT 2");
    EXPECT_EQ(first_integer(), 2);
    // The generation is 1 although this is the second statement the worker executed, so the
    // dropped run leaves no trace in the numbering of results.
    EXPECT_EQ(session_.result_generation(), 1u);
}

// The connect waits in the worker's queue until the slow statement ends, so the user must still be
// able to cancel that statement although its reply will be dropped. The final status has to be
// that of the connect: the cancelled run must not put ready over it.
TEST_F(SessionTest, ARunAConnectFollowedStaysCancellable) {
    connect_file();
    session_.run(k_slow_query);
    session_.connect_active();
    ASSERT_TRUE(cancel_when_started(session_));
    session_.wait();
    EXPECT_FALSE(session_.running());
    EXPECT_FALSE(session_.cancel_requested());
    EXPECT_EQ(session_.status(), db::Status::success("Connected to Test file"));
}

TEST_F(SessionTest, AddingLocallyConnectsWithoutWaiting) {
    session_.add_connection_local(sqlite_record("Memory", ":memory:"));
    // The reply is applied by a later poll, never inside the call.
    EXPECT_EQ(session_.pending_replies(), 1u);
    EXPECT_EQ(session_.status(), db::Status::working("Connecting to Memory…"));
    EXPECT_FALSE(session_.connected());
    // Polls the way an event loop would: each poll applies what has arrived and returns without
    // blocking. The deadline makes a lost reply show up as failed checks below instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (session_.pending_replies() > 0 && std::chrono::steady_clock::now() < deadline) {
        session_.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(session_.connected());
    EXPECT_EQ(session_.status(), db::Status::success("Connected to Memory"));
}

// Every way the active record can change leaves the open connection unusable until the new one
// is connected: a statement is refused instead of running on the old database.
TEST_F(SessionTest, AStatementNeverRunsOnAConnectionOtherThanTheActiveOne) {
    // A plain function pointer is enough because the lambdas capture nothing; what they need is
    // passed in.
    struct Way {
        const char* name;
        void (*change)(db::Session& session, const db::ConnectionRecord& other);
    };
    const Way ways[] = {
        {"document removes the active record",
         [](db::Session& s, const db::ConnectionRecord& other) { s.replace_connections({other}); }},
        {"another record is activated",
         [](db::Session& s, const db::ConnectionRecord&) { s.set_active(1); }},
        {"the active record is removed locally",
         [](db::Session& s, const db::ConnectionRecord&) { s.remove_connection_local(0); }},
    };
    // The first database is shared by all passes, so the single check after the loop covers every
    // way. The session and the other database are new in each pass, which lets the same CREATE
    // TABLE succeed each time.
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TempDatabase other_db("");
        db::Session session;
        const db::ConnectionRecord file = sqlite_record("File", db_.path());
        const db::ConnectionRecord other = sqlite_record("Other", other_db.path());
        session.replace_connections({file, other});
        session.connect_active();
        session.wait();
        ASSERT_TRUE(session.connected());
        way.change(session, other);
        // All three ways must end with the other record active, or the refusals below would prove
        // nothing. In the last one, removing index 0 moves that record from index 1 to 0.
        ASSERT_EQ(session.active_record()->id, other.id);
        EXPECT_FALSE(session.connected());
        // A statement that creates a table is used because it would leave a visible trace in
        // whichever database executed it.
        session.run("CREATE TABLE x (i int)");
        EXPECT_EQ(session.status(), db::Status::error("Not connected to Other"));
        EXPECT_EQ(session.pending_replies(), 0u);
        EXPECT_FALSE(session.running());
        // Page requests follow the same rule as statements: without an open connection for the
        // active record nothing is sent.
        session.refresh_page();
        EXPECT_EQ(session.pending_replies(), 0u);
        // Once connected, the statement runs where the status says.
        session.connect_active();
        session.wait();
        session.run("CREATE TABLE x (i int)");
        session.wait();
        EXPECT_EQ(session.status().kind, db::StatusKind::Success) << session.status().text;
        EXPECT_NE(session.catalog().find("main", "x"), nullptr);
    }
    // The first database never got the table.
    db::Session check;
    // A new session reads the catalogue from the file itself, so the check does not rely on
    // anything the earlier sessions remembered.
    check.add_connection_local(sqlite_record("File", db_.path()));
    check.wait();
    EXPECT_EQ(check.catalog().find("main", "x"), nullptr);
}

// One statement more than the limit is run, so exactly the first is pushed out. Entry k then holds
// statement k + 2: index 0 is SELECT 2 and index 19 is SELECT 21. The generation keeps counting to
// 21, since trimming the history does not renumber anything.
TEST_F(SessionTest, HistoryKeepsTheLastTwentyOldestFirst) {
    const db::Uuid id = connect_file();
    for (int i = 1; i <= 21; ++i) {
        run_and_wait("SELECT " + std::to_string(i));
    }
    const auto& entries = session_.history().entries();
    ASSERT_EQ(entries.size(), 20u);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        EXPECT_EQ(entries[k].statement, "SELECT " + std::to_string(k + 2));
        EXPECT_EQ(entries[k].generation, k + 2);
    }
    EXPECT_EQ(session_.history().find(id, 1), nullptr);
    EXPECT_EQ(session_.result_generation(), 21u);
}

// The new table is called aa so that it sorts before b. If the browse target were chosen again
// after each catalogue change, it would jump to aa while the user is looking at b.
TEST_F(SessionTest, CreateTableReplacesCatalogAndKeepsBrowseTarget) {
    connect_file();
    ASSERT_EQ(session_.browse_target(), (db::RelationRef{"main", "b"}));
    run_and_wait("CREATE TABLE aa (z INTEGER)");
    // Searching backwards from position 0 tests for a prefix; the part after the separator is left
    // unchecked.
    EXPECT_EQ(session_.status().text.rfind("0 rows affected · ", 0), 0u) << session_.status().text;
    EXPECT_EQ(session_.table_count(), 4u);
    EXPECT_NE(session_.catalog().find("main", "aa"), nullptr);
    EXPECT_EQ(session_.browse_target(), (db::RelationRef{"main", "b"}));
    // A row-returning statement sends no catalogue: the one in place stays.
    run_and_wait("SELECT 1");
    EXPECT_EQ(session_.table_count(), 4u);
}

TEST_F(SessionTest, BrowseRequestsTheFirstPage) {
    connect_file();
    // Unknown names are turned down from the catalogue in the session, so they return false and
    // the worker is not asked.
    EXPECT_FALSE(session_.browse("main", "nope"));
    EXPECT_FALSE(session_.browse_relation_named("nope"));
    EXPECT_EQ(session_.pending_replies(), 0u);
    EXPECT_TRUE(session_.browse_relation_named("a"));
    EXPECT_EQ(session_.browse_target(), (db::RelationRef{"main", "a"}));
    session_.wait();
    ASSERT_TRUE(session_.page_result());
    // The view selects everything from b, so its page has the three rows of b.
    EXPECT_EQ(session_.page_result()->rows.size(), 3u);
    EXPECT_EQ(session_.page_generation(), 1u);
    // Browsing is not a statement: no history, no status change.
    EXPECT_TRUE(session_.history().empty());
    EXPECT_EQ(session_.status().kind, db::StatusKind::Success);
    EXPECT_FALSE(session_.browse_target_row_count());  // a view has none

    // Switching to the data tab requests the page again even though one is already shown, which is
    // why the page generation rises to 2.
    session_.select_tab(db::ResultTab::Data);
    EXPECT_EQ(session_.tab(), db::ResultTab::Data);
    session_.wait();
    EXPECT_EQ(session_.page_generation(), 2u);
}

// Both requests are queued before any reply is applied. When the page of b arrives the target is
// already c, so it is dropped, and the generation counts one installed page instead of two.
TEST_F(SessionTest, PageForARelationNoLongerTargetedIsIgnored) {
    connect_file();
    ASSERT_TRUE(session_.browse("main", "b"));
    ASSERT_TRUE(session_.browse("main", "c"));
    session_.wait();
    ASSERT_TRUE(session_.page_result());
    EXPECT_TRUE(session_.page_result()->rows.empty());  // c is empty, b has three rows
    EXPECT_EQ(session_.page_result()->columns, std::vector<std::string>{"x"});
    EXPECT_EQ(session_.page_generation(), 1u);
}

// Loads a good page first and then drops its table. The failing refresh must report the error
// while the three old rows and their generation stay in place.
TEST_F(SessionTest, PageErrorShowsAndKeepsTheOldPage) {
    connect_file();
    ASSERT_TRUE(session_.browse("main", "b"));
    session_.wait();
    run_and_wait("DROP TABLE b");
    // The target stays after a catalogue refresh, so its page can now fail.
    session_.refresh_page();
    session_.wait();
    EXPECT_EQ(session_.status().kind, db::StatusKind::Error);
    ASSERT_TRUE(session_.page_result());
    EXPECT_EQ(session_.page_result()->rows.size(), 3u);
    EXPECT_EQ(session_.page_generation(), 1u);
}

// Goes from a reordered list to one without the active record. The first must not disturb the open
// connection, the second must close the view on it completely.
TEST_F(SessionTest, ReplaceConnectionsKeepsOrDropsTheActiveRecord) {
    db::ConnectionRecord file = sqlite_record("Test file", db_.path());
    db::ConnectionRecord other = sqlite_record("Other", ":memory:");
    session_.replace_connections({file, other});
    session_.connect_active();
    session_.wait();
    run_and_wait("SELECT 1");

    // Reordered: the active record is followed by id and nothing else changes.
    session_.replace_connections({other, file});
    EXPECT_EQ(session_.active_index(), 1u);
    EXPECT_TRUE(session_.connected());
    EXPECT_TRUE(session_.connections()[1].connected);
    EXPECT_TRUE(session_.query_result());
    EXPECT_EQ(session_.table_count(), 3u);

    // Removed: nothing is opened and everything of the old connection is cleared.
    session_.replace_connections({other});
    // The remaining record takes over as active but is not connected by itself; opening it needs
    // an explicit connect.
    EXPECT_EQ(session_.active_index(), 0u);
    EXPECT_FALSE(session_.connected());
    EXPECT_FALSE(session_.query_result());
    EXPECT_FALSE(session_.page_result());
    EXPECT_EQ(session_.table_count(), 0u);
    EXPECT_FALSE(session_.browse_target());
    EXPECT_EQ(session_.pending_replies(), 0u);
    // History is never dropped by a change of connections.
    EXPECT_EQ(session_.history().size(), 1u);
}

TEST_F(SessionTest, PasswordsLiveInTheStoreOnly) {
    db::ConnectionRecord a = sqlite_record("A", ":memory:");
    db::ConnectionRecord b = sqlite_record("B", ":memory:");
    // Passwords are stored by record id, so one can be stored before its record is in the list.
    session_.store_password(a.id, "secret-a");
    db::ConnectionRecord b_typed = b;
    b_typed.password = "secret-b";  // arriving with the record: moved into the store
    session_.replace_connections({a, b_typed});
    for (const db::ConnectionRecord& record : session_.connections()) {
        EXPECT_EQ(record.password, "") << record.name;
    }
    // Connecting is the moment a record is handed to the worker, so the list is checked again
    // afterwards to make sure no password was written back into it.
    session_.connect_active();
    session_.wait();
    EXPECT_TRUE(session_.connected());
    for (const db::ConnectionRecord& record : session_.connections()) {
        EXPECT_EQ(record.password, "") << record.name;
    }
}

TEST_F(SessionTest, LocalAddAndRemove) {
    db::ConnectionRecord typed = sqlite_record("Typed", ":memory:");
    typed.password = "typed-secret";
    const db::Uuid id = session_.add_connection_local(typed);
    session_.wait();
    EXPECT_EQ(id, typed.id);
    ASSERT_EQ(session_.connections().size(), 1u);
    EXPECT_EQ(session_.connections()[0].password, "");  // kept only in the password store
    EXPECT_TRUE(session_.connected());
    EXPECT_EQ(session_.pending_replies(), 0u);
    // Two adds without a wait between them: the second connect replaces the first before its reply
    // is applied, and the record added last ends up active at index 2.
    const db::Uuid second = session_.add_connection_local(sqlite_record("Second", ":memory:"));
    session_.add_connection_local(sqlite_record("Third", ":memory:"));
    session_.wait();
    ASSERT_EQ(session_.active_index(), 2u);

    session_.remove_connection_local(7);  // beyond the list: nothing
    EXPECT_EQ(session_.connections().size(), 3u);
    // Removing a record before the active one keeps the same record active.
    session_.remove_connection_local(0);
    // The list was Typed, Second, Third with index 2 active. Removing index 0 shifts Third to 1,
    // so the index has to move along with it while the connection stays open.
    EXPECT_EQ(session_.active_index(), 1u);
    EXPECT_EQ(session_.active_record()->name, "Third");
    EXPECT_TRUE(session_.connected());
    // Removing the active record leaves the previous one active but not open.
    session_.remove_connection_local(1);
    EXPECT_EQ(session_.active_index(), 0u);
    EXPECT_EQ(session_.active_record()->id, second);
    EXPECT_FALSE(session_.connected());
    session_.remove_connection_local(0);
    // An empty list also has active index 0, so code must test the active record for null instead
    // of trusting the index.
    EXPECT_EQ(session_.active_index(), 0u);
    EXPECT_EQ(session_.active_record(), nullptr);
    EXPECT_EQ(session_.pending_replies(), 0u);
}

TEST_F(SessionTest, RunWithoutActiveRecordOrOpenConnection) {
    session_.run("SELECT 1");
    EXPECT_EQ(session_.status(), db::Status::error("No live connection"));
    EXPECT_EQ(session_.pending_replies(), 0u);
    // Refused statements use up no serial, so the first one that is really sent still gets number
    // 1.
    EXPECT_EQ(session_.serial_counter(), 0u);
    session_.connect_active();  // no active record: nothing is sent
    EXPECT_EQ(session_.pending_replies(), 0u);
    // Listed but never connected: refused without asking the worker.
    session_.replace_connections({sqlite_record("Listed", ":memory:")});
    session_.run("SELECT 1");
    EXPECT_EQ(session_.status(), db::Status::error("Not connected to Listed"));
    EXPECT_EQ(session_.pending_replies(), 0u);
    session_.refresh_page();  // no browse target: nothing is sent
    EXPECT_EQ(session_.pending_replies(), 0u);
}

TEST_F(SessionTest, SerialSpaceExhaustion) {
    connect_file();
    // Set after connecting, and one below the maximum so that exactly one more statement fits. The
    // next serial would wrap to 0 and could repeat the identity of an earlier run, so the session
    // refuses it before sending and keeps the last result.
    session_.set_serial_counter_for_testing(std::numeric_limits<std::uint64_t>::max() - 1);
    run_and_wait("SELECT 3");
    EXPECT_EQ(first_integer(), 3);
    EXPECT_EQ(session_.serial_counter(), std::numeric_limits<std::uint64_t>::max());
    session_.run("SELECT 4");
    EXPECT_EQ(session_.status(),
              db::Status::error("Query identity space exhausted; restart Database Client"));
    EXPECT_FALSE(session_.running());
    EXPECT_EQ(session_.pending_replies(), 0u);
    EXPECT_EQ(first_integer(), 3);
}

TEST_F(SessionTest, ReplyCallbackRunsForEveryReply) {
    // Atomic because the callback runs on another thread while this one reads the count. Two
    // replies are expected, one for the connect and one for the statement.
    std::atomic<int> replies{0};
    session_.set_reply_callback([&replies] { replies.fetch_add(1); });
    connect_file();
    run_and_wait("SELECT 1");
    // The callback follows the queued reply, so it may trail the wait by a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (replies.load() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(replies.load(), 2);
    // The callback refers to a local variable, while the session lives on in the fixture after
    // this function returns, so it is cleared here.
    session_.set_reply_callback({});
}

TEST(ConnectionSubtitle, ByEngine) {
    struct Row {
        db::Engine engine;
        const char* host;
        std::uint16_t port;
        const char* database;
        const char* file_path;
        const char* subtitle;
    };
    // For SQLite only the file path counts, even when host, port or database are filled in. The
    // server engines ignore the file path and keep the slash when the database name is empty.
    const Row rows[] = {
        {db::Engine::Sqlite, "", 0, "main", ":memory:", "in-memory"},
        {db::Engine::Sqlite, "", 0, "", "/tmp/x.db", "/tmp/x.db"},
        {db::Engine::Sqlite, "host", 1, "", "", "no file"},
        {db::Engine::Postgres, "db.internal", 5432, "analytics", "", "db.internal:5432/analytics"},
        {db::Engine::Mysql, "localhost", 3306, "", "ignored", "localhost:3306/"},
    };
    for (const Row& row : rows) {
        db::ConnectionRecord record;
        record.engine = row.engine;
        record.host = row.host;
        record.port = row.port;
        record.database = row.database;
        record.file_path = row.file_path;
        EXPECT_EQ(db::connection_subtitle(record), row.subtitle);
    }
}

}  // namespace
