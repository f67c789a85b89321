// The MariaDB/MySQL server of the VELM_TEST_MYSQL_* environment, and a scratch database that
// every test starts from empty.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engines/live_connection.h"

namespace db::test {

// The environment's server with the scratch database selected.
ConnectionRecord mysql_record();
// The same server without a database.
ConnectionRecord mysql_record_without_database();
// Where the server's local socket is.
std::string mysql_socket_path();

// Opens or fails the current test.
LiveConnectionPtr open_mysql_or_fail(const ConnectionRecord& record);
// Runs a statement that must succeed.
ResultSet exec(LiveConnection& connection, std::string_view sql);

// Gives each test an empty scratch database and a connection to it.
class MysqlTest : public ::testing::Test {
  protected:
    void SetUp() override;
    LiveConnection& db() { return *connection_; }

  private:
    LiveConnectionPtr connection_;
};

}  // namespace db::test
