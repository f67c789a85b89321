// Applying staged edits on SQLite files (two connections on one file where another writer
// matters).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "edit_cases.h"
#include "engines/session.h"

namespace db::test {
namespace {

class SqliteEdits : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "edits_sqlite_XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        ASSERT_GE(fd, 0);
        ::close(fd);
        path_ = pattern;
        backend_.engine = Engine::Sqlite;
        backend_.schema = "main";
        backend_.open = [path = path_] {
            Outcome<LiveConnectionPtr> opened = open_sqlite_file(path);
            EXPECT_TRUE(opened.ok()) << (opened ? "" : opened.error());
            return opened ? std::move(opened).value() : nullptr;
        };
    }
    void TearDown() override { std::filesystem::remove(path_); }

    std::string path_;
    EditBackend backend_;
};

TEST_F(SqliteEdits, TypedCellsAndNull) {
    check_types(backend_, {
                              {"TEXT", "'a'", "b c", "b c"},
                              {"INTEGER", "1", "42", "42"},
                              {"REAL", "1.5", "2.25", "2.25"},
                              {"NUMERIC", "1", "12.5", "12.5"},
                              {"DATE", "'2024-01-01'", "2025-02-03", "2025-02-03"},
                              {"BOOLEAN", "0", "1", "1"},
                              {"JSON", "'{}'", "{\"a\": [1, 2]}", "{\"a\": [1, 2]}"},
                          });
}

TEST_F(SqliteEdits, RowsKeysAndNames) {
    check_rows_and_names(backend_);
}

TEST_F(SqliteEdits, FailuresUndoEverything) {
    check_failures_undo_everything(backend_);
}

TEST_F(SqliteEdits, JoinsTheUserTransaction) {
    check_joins_user_transaction(backend_, "BEGIN");
}

// A table without a declared key is still keyed by its rowid.
TEST_F(SqliteEdits, RowidKey) {
    LiveConnectionPtr c = backend_.open();
    ASSERT_TRUE(c);
    must_run(*c, "CREATE TABLE plain (name TEXT)");
    must_run(*c, "INSERT INTO plain VALUES ('a'), ('b')");
    const ApplyResult r = apply(backend_, *c, "plain", {"name", "rowid"}, {1},
                                {update({Cell::integer(2)}, {{0, "B"}})});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(rows_of(backend_, *c, "plain", "rowid"),
              (std::vector<std::vector<std::string>>{{"a"}, {"B"}}));
}

// Through the session and its worker: an Apply that stands reads the page again, one that fails
// keeps the page and says nothing changed.
TEST_F(SqliteEdits, SessionAppliesThenReadsThePageAgain) {
    {
        LiveConnectionPtr c = backend_.open();
        ASSERT_TRUE(c);
        must_run(*c, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
        must_run(*c, "INSERT INTO t VALUES (1, 'a'), (2, 'b')");
    }
    Session session;
    ConnectionRecord record;
    record.id = Uuid::random_v4();
    record.name = "edits";
    record.engine = Engine::Sqlite;
    record.file_path = path_;
    session.add_connection_local(record);
    session.wait();
    ASSERT_TRUE(session.connected());
    ASSERT_TRUE(session.browse("main", "t"));
    session.wait();
    const std::uint64_t generation = session.page_generation();
    const EditTarget target{Engine::Sqlite, "main", "t", {"id", "name"}, {0}};

    ASSERT_TRUE(
        session.apply_edits(edit_statements(target, {update({Cell::integer(2)}, {{1, "B"}})})));
    EXPECT_TRUE(session.applying());
    EXPECT_FALSE(session.apply_edits({}));  // one Apply at a time
    session.wait();                         // the Apply's answer, which asks for the page
    session.wait();
    ASSERT_TRUE(session.last_apply().has_value());
    EXPECT_TRUE(session.last_apply()->ok) << session.last_apply()->error;
    EXPECT_EQ(session.status(), Status::success("Changes applied"));
    EXPECT_EQ(session.page_generation(), generation + 1);
    EXPECT_EQ(session.page_result()->rows[1][1], Cell::text("B"));

    ASSERT_TRUE(session.apply_edits(
        edit_statements(target, {update({Cell::integer(1)}, {{1, std::nullopt}})})));
    session.wait();
    EXPECT_FALSE(session.last_apply()->ok);
    EXPECT_EQ(session.last_apply()->failed_change, 0u);
    EXPECT_EQ(session.status().kind, StatusKind::Error);
    EXPECT_EQ(session.page_generation(), generation + 1);
    EXPECT_EQ(session.apply_generation(), 2u);
}

}  // namespace
}  // namespace db::test
