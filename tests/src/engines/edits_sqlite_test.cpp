// Applying staged edits on SQLite files (two connections on one file where another writer
// matters).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "edit_cases.h"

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

}  // namespace
}  // namespace db::test
