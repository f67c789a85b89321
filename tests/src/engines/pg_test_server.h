// The throw-away PostgreSQL server of the test run (VELM_TEST_PG_*), a scratch database per test
// binary, and small helpers. Without the server environment the binaries exit 77 (skipped).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engines/connection_record.h"
#include "engines/live_connection.h"

namespace db::test {

// The server's login with password, on its own database.
ConnectionRecord pg_admin_record();
// The same login on the scratch database of this process.
ConnectionRecord pg_record();
// The role that logs in without a password, on the scratch database.
ConnectionRecord pg_nopw_record();

LiveConnectionPtr open_pg_or_fail(const ConnectionRecord& record);
ResultSet exec(LiveConnection& connection, std::string_view sql);
std::string text_of(const Cell& cell);

// Creates the scratch database before the tests of a suite and drops it after them.
class PgTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
};

}  // namespace db::test
