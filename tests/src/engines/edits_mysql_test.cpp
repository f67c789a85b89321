// Applying staged edits on the test run's MariaDB server.
#include "edit_cases.h"
#include "mysql_test_server.h"

namespace db::test {
namespace {

class MysqlEdits : public MysqlTest {
  protected:
    void SetUp() override {
        MysqlTest::SetUp();
        backend_.engine = Engine::Mysql;
        backend_.schema = mysql_record().database;
        backend_.open = [] { return open_mysql_or_fail(mysql_record()); };
    }
    EditBackend backend_;
};

TEST_F(MysqlEdits, TypedCellsAndNull) {
    check_types(
        backend_,
        {
            {"TEXT", "'a'", "b c", "b c"},
            {"INT", "1", "42", "42"},
            {"DECIMAL(10,2)", "1", "12.5", "12.50"},
            {"DOUBLE", "1.5", "2.25", "2.25"},
            {"DATE", "'2024-01-01'", "2025-02-03", "2025-02-03"},
            {"DATETIME", "'2024-01-01 00:00'", "2025-02-03 04:05:06", "2025-02-03 04:05:06"},
            {"BOOLEAN", "0", "1", "1"},
            {"JSON", "'{}'", "{\"a\": [1, 2]}", "{\"a\": [1, 2]}"},
            {"UUID", "'00000000-0000-0000-0000-000000000000'",
             "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        });
}

TEST_F(MysqlEdits, RowsKeysAndNames) {
    check_rows_and_names(backend_);
}

TEST_F(MysqlEdits, FailuresUndoEverything) {
    check_failures_undo_everything(backend_);
}

TEST_F(MysqlEdits, JoinsTheUserTransaction) {
    check_joins_user_transaction(backend_, "START TRANSACTION");
}

// An UPDATE that writes the value a row already holds still finds its one row.
TEST_F(MysqlEdits, UnchangedValueStillFindsTheRow) {
    exec(db(), "CREATE TABLE same (id INT PRIMARY KEY, name VARCHAR(20))");
    exec(db(), "INSERT INTO same VALUES (1, 'x')");
    const ApplyResult r = apply(backend_, db(), "same", {"id", "name"}, {0},
                                {update({Cell::integer(1)}, {{1, "x"}})});
    EXPECT_TRUE(r.ok) << r.error;
}

}  // namespace
}  // namespace db::test
