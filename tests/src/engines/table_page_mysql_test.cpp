// Paging a whole MariaDB table: the shared cases on the test server.
#include <gtest/gtest.h>

#include <cstdio>

#include "mysql_test_server.h"
#include "table_page_cases.h"

namespace db::test {
namespace {

using MysqlPaging = MysqlTest;

TEST_F(MysqlPaging, SharedCases) {
    paging::check_paging(db(), '`');
}

TEST_F(MysqlPaging, BinaryKeysFallBackToOffset) {
    paging::run(db(), "CREATE TABLE blobs (k VARBINARY(8) PRIMARY KEY, f DOUBLE)");
    paging::run(db(), paging::values_sql("blobs", 100, [](int i) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "%02X", i);
                    return "(X'" + std::string(hex) + "', " + std::to_string(i) + ".5)";
                }));
    paging::Walker w(db(), "blobs");
    EXPECT_EQ(w.walk(), paging::rows_of(db(), "SELECT * FROM blobs ORDER BY k"));
}

}  // namespace
}  // namespace db::test
