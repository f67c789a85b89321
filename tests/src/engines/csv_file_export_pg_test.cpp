// Exporting every row to CSV on PostgreSQL: the shared cases, and a connection lost part way.
#include <gtest/gtest.h>

#include "csv_file_export_cases.h"
#include "pg_test_server.h"

namespace db::test {
namespace {

using PgCsvExport = PgTest;

constexpr const char* k_endless = "SELECT generate_series(1, 1000000000) AS i";

void fill(LiveConnection& db) {
    exec(db, "DROP TABLE IF EXISTS t");
    exec(db,
         "CREATE TABLE t AS SELECT i AS id, 'name \"' || i || '\"' AS name, i % 1000 AS qty, "
         "i * 0.25::float8 AS ratio, CASE i % 4 WHEN 0 THEN NULL WHEN 1 THEN '=SUM(A' || i || "
         "')' WHEN 2 THEN E'line\\nbreak' ELSE 'plain, text' END AS note, "
         "timestamptz '2024-01-01 00:00:00+00' + i * interval '1 second' AS seen "
         "FROM generate_series(1, 200000) i");
    exec(db, "ALTER TABLE t ADD PRIMARY KEY (id)");
}

TEST_F(PgCsvExport, SharedCases) {
    LiveConnectionPtr db = open_pg_or_fail(pg_record());
    ASSERT_TRUE(db);
    fill(*db);
    csv_export::check_export(*db, "SELECT * FROM t ORDER BY id", k_endless,
                             [] { return open_pg_or_fail(pg_record()); });
}

TEST_F(PgCsvExport, ALostConnectionLeavesNoFile) {
    LiveConnectionPtr db = open_pg_or_fail(pg_record());
    LiveConnectionPtr admin = open_pg_or_fail(pg_record());
    ASSERT_TRUE(db && admin);
    const std::string pid = text_of(exec(*db, "SELECT pg_backend_pid()").rows.at(0).at(0));
    csv_export::ScratchDir dir;
    ExportProgress progress;
    std::thread killer([&] {
        while (progress.rows.load() < 20'000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        exec(*admin, "SELECT pg_terminate_backend(" + pid + ")");
    });
    Outcome<std::uint64_t> written =
        export_csv_file(*db, csv_export::statement(k_endless), dir / "lost.csv", progress);
    killer.join();
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().find("terminat"), std::string::npos) << written.error();
    EXPECT_EQ(dir.entries(), 0u);
}

}  // namespace
}  // namespace db::test
