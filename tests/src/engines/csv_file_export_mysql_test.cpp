// Exporting every row to CSV on MariaDB: the shared cases.
#include <gtest/gtest.h>

#include "csv_file_export_cases.h"
#include "mysql_test_server.h"

namespace db::test {
namespace {

using MysqlCsvExport = MysqlTest;

TEST_F(MysqlCsvExport, SharedCases) {
    exec(db(),
         "CREATE TABLE t (id BIGINT PRIMARY KEY, name VARCHAR(40), qty INT, ratio DOUBLE, "
         "note VARCHAR(40), seen DATETIME)");
    exec(db(),
         "INSERT INTO t SELECT seq, CONCAT('name \"', seq, '\"'), seq % 1000, seq * 0.25, "
         "CASE seq % 4 WHEN 0 THEN NULL WHEN 1 THEN CONCAT('=SUM(A', seq, ')') WHEN 2 THEN "
         "'line\\nbreak' ELSE 'plain, text' END, '2024-01-01' + INTERVAL seq SECOND "
         "FROM seq_1_to_200000");
    csv_export::check_export(db(), "SELECT * FROM t ORDER BY id",
                             "SELECT seq FROM seq_1_to_1000000000",
                             [] { return open_mysql_or_fail(mysql_record()); });
}

}  // namespace
}  // namespace db::test
