// The two ways the window keeps its connections, against a real workspace folder: in sample mode
// only in the session, in document mode through collaborative actions on the shared document,
// including one written by a second process on the same folder.
#include <gtest/gtest.h>

#include <QApplication>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/operation.h"
#include "core_fixture.h"
#include "crdt/persist.h"
#include "doc/db_action_dispatch.h"
#include "doc/workspace.h"
#include "ui/services/action_host.h"

namespace db_client::app {
namespace {

// Follows connections from saving to removal in both modes of the window and then checks the calls
// the window makes for SQL, tabs and relations. In document mode save_connection() and
// remove_connection() act on the shared document, and the session's list follows at the next
// sync_document(); a pending selection remembers which new connection to activate. In sample mode
// the session's list changes at once and the document stays as it was. The test with two processes
// starts this same program again with a flag, which main() handles before any test is run.
constexpr const char* k_writer_flag = "--write-connection";
// A distinctive marker that the tests look for in the document's JSON and in the flushed files;
// finding it there means that the password was stored.
constexpr const char* k_password = "pw-5f1c9e";

db::ConnectionRecord sqlite_record(const std::filesystem::path& file, std::string name) {
    db::ConnectionRecord record;
    record.id = db::Uuid::random_v4();
    record.name = std::move(name);
    record.engine = db::Engine::Sqlite;
    record.file_path = file.string();
    // Set on each record so that the search for the marker has something to find if a password
    // leaks into the document.
    record.password = k_password;
    return record;
}

std::unique_ptr<velm_crdt::Workspace> open_workspace(const std::filesystem::path& folder) {
    auto opened = velm_crdt::Workspace::open(folder);
    if (!opened) {
        // ADD_FAILURE records the error without returning, since ASSERT macros do not compile in a
        // function that returns a value. The callers stop at their own assertion on the null
        // pointer.
        ADD_FAILURE() << opened.error();
        return nullptr;
    }
    return std::move(opened).value();
}

// Unlike sample_app(), this starts without connections and takes them from the document, so tests
// must call sync_document() before the list shows anything.
std::unique_ptr<DbClientApp> document_app() {
    auto app = build_empty_workspace({});
    // Without a registry the action host refuses additions. The app is given a pointer, and the
    // registry is a function-local static that outlives it.
    app->set_action_registry(&testing::action_registry());
    return app;
}

std::vector<std::string> connection_names(const db::Session& session) {
    std::vector<std::string> names;
    for (const auto& record : session.connections()) {
        names.push_back(record.name);
    }
    return names;
}

TEST(DocumentMode, SavedConnectionArrivesAtTheNextSyncAndConnects) {
    testing::ScratchFolder scratch;
    auto workspace = open_workspace(scratch.path() / "workspace");
    ASSERT_TRUE(workspace);
    velm_crdt::Document& doc = workspace->document();
    auto app = document_app();
    // The first synchronisation lends the document, so the addition below can be written into it
    // straight away.
    app->sync_document(doc);
    EXPECT_TRUE(app->document_synced());
    EXPECT_EQ(db::read_editor_text(doc), "");  // a document-mode window never seeds the editor

    const db::ConnectionRecord record = sqlite_record(scratch.path() / "a.sqlite", "Local A");
    app->save_connection(record);
    // Nothing visible yet; the profile is in the document without its password.
    EXPECT_TRUE(app->session().connections().empty());
    // The id is kept because the record is not in the session's list yet; the next synchronisation
    // looks for it there.
    EXPECT_EQ(app->pending_selection(), record.id);
    ASSERT_EQ(db::read_connections(doc).size(), 1u);
    EXPECT_EQ(db::read_connections(doc)[0].profile.file_path, record.file_path);
    EXPECT_EQ(doc.to_json().find(k_password), std::string::npos);

    // Reads the addition back from the document, lists it, makes it active and starts connecting.
    // That fulfils the pending selection and clears it.
    app->sync_document(doc);
    ASSERT_EQ(connection_names(app->session()), std::vector<std::string>{"Local A"});
    EXPECT_EQ(app->session().active_record()->id, record.id);
    EXPECT_FALSE(app->pending_selection().has_value());
    EXPECT_GT(app->session().pending_replies(), 0u);  // connecting
    EXPECT_TRUE(app->has_pending_work());
    app->session().wait();
    EXPECT_TRUE(app->session().connected());
    // The typed password stays in the session's password store, not in the listed record.
    EXPECT_TRUE(app->session().active_record()->password.empty());

    // Flushed to the folder, the password is in no file.
    const velm_crdt::Status flushed = workspace->flush();
    ASSERT_TRUE(flushed.ok()) << flushed.error();
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(scratch.path() / "workspace")) {
        // The recursive iterator also visits directories, which cannot be read as files.
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        // Stream buffer iterators copy the bytes as they are, whitespace included, so the search
        // covers the exact contents of the file.
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(bytes.find(k_password), std::string::npos) << entry.path();
    }
}

TEST(DocumentMode, ALaterAdditionReplacesThePendingSelection) {
    testing::ScratchFolder scratch;
    auto workspace = open_workspace(scratch.path() / "workspace");
    ASSERT_TRUE(workspace);
    auto app = document_app();
    // Saved before any synchronisation lent the document: held until the first one.
    const auto first = sqlite_record(scratch.path() / "1.sqlite", "First");
    const auto second = sqlite_record(scratch.path() / "2.sqlite", "Second");
    app->save_connection(first);
    // There is one pending selection and not a queue, so this call replaces the first id although
    // both records will be added.
    app->save_connection(second);
    EXPECT_EQ(app->pending_selection(), second.id);
    app->sync_document(workspace->document());
    // Both held additions are written and listed by this one synchronisation, in the order in
    // which they were saved.
    EXPECT_EQ(connection_names(app->session()), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(app->session().active_record()->id, second.id);
    app->session().wait();
    EXPECT_TRUE(app->session().connected());
}

TEST(DocumentMode, APendingSelectionWaitsUntilItsConnectionArrives) {
    // Without a registry (no running window) the action host refuses the addition, so the
    // document never holds the connection.
    velm_crdt::Document doc;
    // Made directly and not with document_app(), which would set a registry and let the addition
    // through.
    auto app = build_empty_workspace({});
    app->sync_document(doc);
    const auto record = sqlite_record("/nonexistent-db-client-folder/x.sqlite", "Lost");
    app->save_connection(record);
    // Repeated synchronisations must neither drop the selection nor start a connection for a
    // record that has not arrived.
    for (int i = 0; i < 3; ++i) {
        app->sync_document(doc);
    }
    EXPECT_EQ(app->pending_selection(), record.id);
    EXPECT_TRUE(app->session().connections().empty());
    EXPECT_EQ(app->session().pending_replies(), 0u);
}

TEST(DocumentMode, RemovalReachesTheListAtTheNextSync) {
    testing::ScratchFolder scratch;
    auto workspace = open_workspace(scratch.path() / "workspace");
    ASSERT_TRUE(workspace);
    velm_crdt::Document& doc = workspace->document();
    auto app = document_app();
    app->sync_document(doc);
    app->save_connection(sqlite_record(scratch.path() / "1.sqlite", "Keep"));
    app->save_connection(sqlite_record(scratch.path() / "2.sqlite", "Drop"));
    // One synchronisation brings in both additions, which gives the removals below a list of two.
    app->sync_document(doc);
    app->session().wait();

    // Index 5 lies past a list of two entries, and the call is ignored instead of being an error.
    app->remove_connection(5);  // past the list: nothing
    app->remove_connection(1);
    // The list still has both entries, because the removal has so far reached the document alone.
    EXPECT_EQ(app->session().connections().size(), 2u);
    app->sync_document(doc);
    EXPECT_EQ(connection_names(app->session()), std::vector<std::string>{"Keep"});
    // The document only marks it removed.
    EXPECT_NE(doc.to_json().find("Drop"), std::string::npos);
    app->session().wait();
}

// Run by the child process: adds one connection to the folder's document and exits.
int write_connection(const char* folder, const char* id, const char* file) {
    auto opened = velm_crdt::Workspace::open(folder);
    if (!opened) {
        // Distinct exit codes let the parent's assertion show where the child stopped: 2 for
        // opening the folder, 3 for flushing, and 127 when the program could not be started.
        return 2;
    }
    auto workspace = std::move(opened).value();
    // The child has no window, so it makes its own host on the same registry to write the
    // connection as an action.
    velm_ui::action_host::ActionHost host(&testing::action_registry());
    db::dispatch(host, workspace->document(),
                 db::AddConnection{id, "From elsewhere", "sqlite", "", 0, "", "", file});
    // The addition exists in this process's memory until it is flushed; the parent can read it
    // from the folder only after that.
    return workspace->flush().ok() ? 0 : 3;
}

std::string self_path() {
    // On Linux this link names the running program, so the child is the same executable wherever
    // it was built.
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

TEST(DocumentMode, AConnectionSavedByAnotherProcessAppearsAndConnects) {
    testing::ScratchFolder scratch;
    const std::filesystem::path folder = scratch.path() / "workspace";
    auto workspace = open_workspace(folder);
    ASSERT_TRUE(workspace);
    auto app = document_app();
    // Synchronised before the child writes, so the connection found later must have come through a
    // refresh.
    app->sync_document(workspace->document());
    ASSERT_TRUE(app->session().connections().empty());

    const std::string id = db::Uuid::random_v4().to_string();
    const std::string file = (scratch.path() / "other.sqlite").string();
    // The strings are built before the fork. In a process with several threads, the child should
    // do no more than async-signal-safe calls before exec, and allocating memory is not one of
    // them.
    const std::string exe = self_path();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Passes five arguments counting the program's name, which is the number that main()
        // requires for the writer's branch.
        execl(exe.c_str(), exe.c_str(), k_writer_flag, folder.c_str(), id.c_str(), file.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if exec failed. _exit() ends the child without running the remaining tests
        // or flushing output buffers copied from the parent.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status is meaningful only if the child ended normally and was not killed by a
    // signal, so this comes first.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // The folder's notifier says there is news; reading it changes the document.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls until refresh() reports a change or ten seconds have passed. After a timeout the loop
    // simply ends, and the check of the names below fails.
    while (!workspace->refresh() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    app->sync_document(workspace->document());
    ASSERT_EQ(connection_names(app->session()), std::vector<std::string>{"From elsewhere"});
    EXPECT_EQ(app->dispatch(db::op::Connect{id}), std::nullopt);
    app->session().wait();
    EXPECT_TRUE(app->session().connected());
    EXPECT_EQ(app->session().active_record()->id.to_string(), id);
}

TEST(SampleMode, SavedConnectionIsAddedAtOnceAndTheDocumentKeepsItsList) {
    testing::ScratchFolder scratch;
    auto workspace = open_workspace(scratch.path() / "workspace");
    ASSERT_TRUE(workspace);
    velm_crdt::Document& doc = workspace->document();
    auto app = testing::sample_app();
    // The registry is set although sample mode writes no connection. The document's list staying
    // empty is then due to the mode and not to a refused action.
    app->set_action_registry(&testing::action_registry());
    app->sync_document(doc);

    const auto record = sqlite_record(scratch.path() / "s.sqlite", "Local");
    app->save_connection(record);
    // The three sample connections and the new one, without a synchronisation in between.
    EXPECT_EQ(app->session().connections().size(), 4u);
    EXPECT_EQ(app->session().active_record()->id, record.id);
    app->session().wait();  // connecting does not block the window
    EXPECT_TRUE(app->session().connected());
    EXPECT_FALSE(app->pending_selection().has_value());
    app->sync_document(doc);
    EXPECT_TRUE(db::read_connections(doc).empty());
    // Synchronising with a document that lists no connections must not clear the sample's list.
    EXPECT_EQ(app->session().connections().size(), 4u);
}

// From indices 0 to 2, removing 3 does nothing. Removing the active 2 moves the active index to 1,
// the new last entry. Two removals at 0 then empty the list.
TEST(SampleMode, RemovingConnections) {
    auto app = testing::sample_app();
    app->remove_connection(3);  // past the list
    EXPECT_EQ(app->session().connections().size(), 3u);
    app->session().set_active(2);
    app->remove_connection(2);
    EXPECT_EQ(app->session().active_index(), 1u);
    app->remove_connection(0);
    app->remove_connection(0);
    EXPECT_TRUE(app->session().connections().empty());
    EXPECT_EQ(app->session().active_index(), 0u);
    // With an empty list the active index is 0, which is no valid position. The null record is
    // what tells that nothing is active, so callers have to check for it.
    EXPECT_EQ(app->session().active_record(), nullptr);
    EXPECT_EQ(app->session().pending_replies(), 0u);
}

TEST(SampleMode, InitialEditorTextIsWrittenOnlyIntoAnEmptyEditor) {
    struct Case {
        bool sample;
        std::string before;
        std::string after;
    };
    const std::string seeded(k_initial_query);
    const std::vector<Case> cases = {
        {true, "", seeded},
        {true, "SELECT 7", "SELECT 7"},
        {true, "  ", "  "},
        {false, "", ""},
    };
    for (const Case& c : cases) {
        velm_crdt::Document doc;
        // Texts are committed before the app sees the document, so the first synchronisation finds
        // an editor that is already filled.
        if (!c.before.empty()) {
            ASSERT_TRUE(db::replace_editor_text(doc, c.before).ok());
            doc.commit();
        }
        auto app = c.sample ? testing::sample_app() : document_app();
        app->sync_document(doc);
        // Spaces count as content: the two-space row comes out unchanged and is not seeded.
        EXPECT_EQ(db::read_editor_text(doc), c.after);
        // Only the first synchronisation seeds.
        ASSERT_TRUE(db::replace_editor_text(doc, "").ok());
        // The editor is empty again, as before a seeding, yet it must stay so; otherwise the
        // initial query would return whenever a user clears the text.
        app->sync_document(doc);
        EXPECT_EQ(db::read_editor_text(doc), "");
    }
}

TEST(WindowCalls, RunSqlWithoutAConnection) {
    auto app = build_empty_workspace({});
    app->clear_redraw();
    app->run_sql("SELECT 1");
    // With no active connection there is no id to dispatch with, so the message appears as an
    // error status.
    EXPECT_EQ(app->session().status(), db::Status::error(std::string(k_connect_before_running)));
    EXPECT_EQ(app->session().pending_replies(), 0u);
    EXPECT_TRUE(app->redraw_requested());
}

TEST(WindowCalls, RunSqlOnAnUnopenedConnectionShowsTheDispatcherMessage) {
    auto app = testing::sample_app();
    app->save_connection(testing::unreachable_sqlite_record());
    // Holds whether or not the attempt to connect has already failed, so no wait() is needed
    // before it.
    ASSERT_FALSE(app->session().connected());
    app->run_sql("SELECT 1");
    // The same message that dispatch() returns for RunQuery in this state, now shown to the user
    // as a status.
    EXPECT_EQ(app->session().status(),
              db::Status::error("connect to this database before running SQL"));
}

TEST(WindowCalls, DestructiveEditorTextWaitsForConfirmation) {
    auto app = testing::sample_app();
    db::Session& s = app->session();
    // The counter goes up when a query starts, so comparing with this value shows whether text was
    // run or merely held.
    const std::uint64_t serial = s.serial_counter();

    app->run_editor_sql("DELETE FROM tracks WHERE track_id = 1");
    EXPECT_EQ(app->pending_destructive(), "DELETE FROM tracks WHERE track_id = 1");
    EXPECT_EQ(s.serial_counter(), serial);
    // Gives the statement up without running it; the counter below stays where it was.
    app->drop_pending();
    EXPECT_FALSE(app->pending_destructive().has_value());
    EXPECT_EQ(s.serial_counter(), serial);

    // Neither statement changes data, but a text with more than one statement waits for
    // confirmation as well.
    app->run_editor_sql("SELECT 1; SELECT 2");
    ASSERT_TRUE(app->pending_destructive().has_value());
    // With a statement pending, running again takes it without classifying the new text.
    app->run_editor_sql("SELECT 3");
    EXPECT_FALSE(app->pending_destructive().has_value());
    EXPECT_EQ(s.serial_counter(), serial + 1);
    // The held text is what runs, and "SELECT 3" is dropped; the counter shows that one query was
    // started and not two.
    EXPECT_EQ(s.running_sql(), "SELECT 1; SELECT 2");
    s.wait();

    app->run_editor_sql("UPDATE albums SET rating = rating");
    // The other way to accept a held statement, with the same effect as running the editor a
    // second time.
    app->confirm_pending();
    EXPECT_FALSE(app->pending_destructive().has_value());
    EXPECT_EQ(s.running_sql(), "UPDATE albums SET rating = rating");
    s.wait();

    // The closing semicolon does not make this a second statement, so the text runs at once.
    app->run_editor_sql("SELECT * FROM albums;");
    EXPECT_FALSE(app->pending_destructive().has_value());
    EXPECT_EQ(s.running_sql(), "SELECT * FROM albums;");
    s.wait();
    EXPECT_EQ(s.status().kind, db::StatusKind::Success);
}

TEST(WindowCalls, SelectingTabsAndRelations) {
    auto app = testing::sample_app();
    db::Session& s = app->session();
    // Selecting a relation sets the target at once and also asks for its first page, which arrives
    // with wait().
    app->select_relation("main", "genres");
    ASSERT_TRUE(s.browse_target().has_value());
    EXPECT_EQ(s.browse_target()->relation, "genres");
    s.wait();
    ASSERT_TRUE(s.page_result().has_value());
    // Taken once the page has arrived, so the increase below belongs to the change of tab alone.
    const std::uint64_t pages = s.page_generation();
    app->select_tab(db::ResultTab::Data);
    EXPECT_EQ(s.tab(), db::ResultTab::Data);
    s.wait();
    EXPECT_EQ(s.page_generation(), pages + 1);  // the data tab asks for the page again
    app->select_tab(db::ResultTab::Structure);
    // Checked without a wait(): the structure tab asks the worker for nothing, so no reply is
    // outstanding.
    EXPECT_EQ(s.pending_replies(), 0u);
}

}  // namespace
}  // namespace db_client::app

int main(int argc, char** argv) {
    // The count is checked first, so that argv[1] to argv[4] are known to exist. The string_view
    // makes this a comparison of text and not of pointers.
    if (argc == 5 && std::string_view(argv[1]) == db_client::app::k_writer_flag) {
        // Returns before GoogleTest and Qt are set up: the child only writes to the folder, and
        // its return value becomes the exit code the parent checks.
        return db_client::app::write_connection(argv[2], argv[3], argv[4]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    // Must exist before the tests run, because the window's widgets measure text through it.
    QApplication qt(argc, argv);
    return RUN_ALL_TESTS();
}
