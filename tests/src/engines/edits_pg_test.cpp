// Applying staged edits on the test run's PostgreSQL server.
#include "edit_cases.h"
#include "pg_test_server.h"

namespace db::test {
namespace {

class PgEdits : public PgTest {
  protected:
    void SetUp() override {
        backend_.engine = Engine::Postgres;
        backend_.schema = "edits";
        backend_.open = [] { return open_pg_or_fail(pg_record()); };
        LiveConnectionPtr c = backend_.open();
        ASSERT_TRUE(c);
        exec(*c, "DROP SCHEMA IF EXISTS edits CASCADE");
        exec(*c, "CREATE SCHEMA edits");
    }
    EditBackend backend_;
};

TEST_F(PgEdits, TypedCellsAndNull) {
    check_types(
        backend_,
        {
            {"text", "'a'", "b c", "b c"},
            {"integer", "1", "42", "42"},
            {"numeric(10,2)", "1", "12.5", "12.50"},
            {"double precision", "1.5", "2.25", "2.25"},
            {"date", "'2024-01-01'", "2025-02-03", "2025-02-03"},
            {"timestamp", "'2024-01-01 00:00'", "2025-02-03 04:05:06", "2025-02-03 04:05:06"},
            {"boolean", "false", "true", "true"},
            {"jsonb", "'{}'", "{\"a\": [1, 2]}", "{\"a\":[1,2]}"},
            {"uuid", "'00000000-0000-0000-0000-000000000000'",
             "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        });
}

TEST_F(PgEdits, RowsKeysAndNames) {
    check_rows_and_names(backend_);
}

TEST_F(PgEdits, FailuresUndoEverything) {
    check_failures_undo_everything(backend_);
}

TEST_F(PgEdits, JoinsTheUserTransaction) {
    check_joins_user_transaction(backend_, "BEGIN");
}

}  // namespace
}  // namespace db::test
