// Exporting every row to CSV on SQLite: the shared cases, and through the worker a statement that
// changes data refused and a whole relation in its server-side sort.
#include <gtest/gtest.h>

#include <algorithm>

#include "csv_file_export_cases.h"
#include "engines/engine_sqlite.h"
#include "engines/session.h"
#include "engines/worker.h"

namespace db::test {
namespace {

constexpr const char* k_fill =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, ratio REAL, note TEXT); "
    "INSERT INTO t WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < "
    "200000) SELECT i, 'name \"' || i || '\"', i % 1000, i * 0.25, CASE i % 4 WHEN 0 THEN NULL "
    "WHEN 1 THEN '=SUM(A' || i || ')' WHEN 2 THEN 'line' || char(10) || 'break' ELSE 'plain, "
    "text' END FROM c";

TEST(SqliteCsvExport, SharedCases) {
    Outcome<std::unique_ptr<SqliteConnection>> opened = SqliteConnection::open_memory();
    ASSERT_TRUE(opened.ok());
    SqliteConnection& db = *opened.value();
    ASSERT_TRUE(db.execute_batch(k_fill).ok());
    csv_export::check_export(
        db, "SELECT * FROM t ORDER BY id",
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c) SELECT i FROM c", {});
}

TEST(SqliteCsvExport, ThroughTheWorker) {
    csv_export::ScratchDir dir;
    const std::string file = dir / "db.sqlite";
    {
        Outcome<std::unique_ptr<SqliteConnection>> made = SqliteConnection::open(file);
        ASSERT_TRUE(made.ok());
        ASSERT_TRUE(made.value()
                        ->execute_batch("CREATE TABLE s (id INTEGER PRIMARY KEY, g INTEGER); "
                                        "INSERT INTO s VALUES (1, 2), (2, NULL), (3, 1), (4, 2)")
                        .ok());
    }
    ConnectionRecord record;
    record.id = Uuid::random_v4();
    record.engine = Engine::Sqlite;
    record.file_path = file;
    WorkerHandle worker = WorkerHandle::start();
    worker.send(Connect{record});
    ASSERT_TRUE(std::holds_alternative<Connected>(worker.wait_all().at(0)));

    const auto finished = [&worker](ExportRows request) {
        worker.send(std::move(request));
        std::vector<WorkerReply> replies = worker.wait_all();
        EXPECT_EQ(replies.size(), 1u);
        return std::get<ExportFinished>(std::move(replies.at(0)));
    };
    ExportRows change{record.id, 1, "DELETE FROM s", std::nullopt, dir / "changed.csv"};
    ExportFinished refused = finished(change);
    ASSERT_FALSE(refused.rows.ok());
    EXPECT_NE(refused.rows.error().find("cannot be exported whole"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "changed.csv"));

    ExportRows sorted{record.id, 2, "", PageSpec{"main", "s", {"id"}, PageOrder{"g", true}},
                      dir / "sorted.csv"};
    ExportFinished done = finished(sorted);
    ASSERT_TRUE(done.rows.ok()) << done.rows.error();
    EXPECT_EQ(done.rows.value(), 4u);
    EXPECT_EQ(csv_export::read_file(dir / "sorted.csv"),
              "\"id\",\"g\"\n\"1\",\"2\"\n\"4\",\"2\"\n\"3\",\"1\"\n\"2\",\"NULL\"\n");
    // Every row is still there.
    worker.send(db::Run{"SELECT count(*) FROM s", record.id, 3});
    const auto counted = std::get<QueryFinished>(worker.wait_all().at(0));
    ASSERT_TRUE(counted.outcome.ok());
    EXPECT_EQ(counted.outcome.value().rows[0][0], Cell::integer(4));
}

}  // namespace
}  // namespace db::test

namespace db::test {
namespace {

// The session runs the statement of the result shown again and follows the export to its end.
TEST(SqliteCsvExport, SessionExportsTheQueryWhole) {
    csv_export::ScratchDir dir;
    const std::string file = dir / "db.sqlite";
    {
        Outcome<std::unique_ptr<SqliteConnection>> made = SqliteConnection::open(file);
        ASSERT_TRUE(made.ok());
        ASSERT_TRUE(made.value()
                        ->execute_batch("CREATE TABLE n (i INTEGER PRIMARY KEY); INSERT INTO n "
                                        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                        "FROM c WHERE i < 5000) SELECT i FROM c")
                        .ok());
    }
    Session session;
    ConnectionRecord record;
    record.id = Uuid::random_v4();
    record.name = "file";
    record.engine = Engine::Sqlite;
    record.file_path = file;
    session.add_connection_local(record);
    session.wait();
    session.run("SELECT i, i * 2 AS twice FROM n ORDER BY i");
    session.wait();
    ASSERT_TRUE(session.query_result());
    EXPECT_EQ(session.query_result()->rows.size(), 1000u);  // the grid's cap
    const std::string path = dir / "query.csv";
    ASSERT_TRUE(session.export_query(path));
    EXPECT_FALSE(session.export_query(dir / "second.csv"));  // one at a time
    session.wait();
    EXPECT_FALSE(session.exporting());
    EXPECT_EQ(session.status().kind, StatusKind::Success);
    EXPECT_EQ(session.status().text, "Exported 5,000 rows to " + path);
    const std::string csv = csv_export::read_file(path);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5001);
    EXPECT_TRUE(csv.ends_with("\"5000\",\"10000\"\n"));
    EXPECT_FALSE(std::filesystem::exists(dir / "second.csv"));
}

}  // namespace
}  // namespace db::test

namespace db::test {
namespace {

TEST(ExportJobLines, ProgressAtMostEvery250msAndTheEnd) {
    ExportRows request;
    ExportJob job(request, 1'000'000'000);
    ASSERT_TRUE(request.progress);
    request.progress->rows = 350'000;
    EXPECT_FALSE(job.progress_line(1'000'000'000 + 249'000'000));
    EXPECT_EQ(job.progress_line(1'000'000'000 + 250'000'000), "Exporting\u2026 350,000 rows");
    EXPECT_FALSE(job.progress_line(1'000'000'000 + 400'000'000));
    job.cancel();
    EXPECT_TRUE(request.progress->cancelled.load());

    const struct {
        Outcome<std::uint64_t> rows;
        std::string want;
    } cases[] = {
        {std::uint64_t{1'000'000}, "Exported 1,000,000 rows to /tmp/a.csv"},
        {Error{k_export_cancelled}, "Export cancelled; no file was written"},
        {Error{"Cannot write /tmp/a.csv: No space left on device"},
         "Export failed, no file was written: Cannot write /tmp/a.csv: No space left on device"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExportJob::finished_line(ExportFinished{c.rows, "/tmp/a.csv", Uuid{}, 1}),
                  c.want);
    }
}

}  // namespace
}  // namespace db::test
