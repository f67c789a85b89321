/*
 * Builds connection records from environment variables and manages one scratch database for the
 * whole test process. main recreates that database before the tests run, and MysqlTest::SetUp
 * recreates it before each fixture test, so tables left by one test are gone in the next. The
 * connections that create and drop it select no database, because it may not exist at that moment.
 */
#include "mysql_test_server.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace db::test {

namespace {

std::string env(const char* name) {
    // getenv returns null for an unset variable, and a std::string must not be built from null;
    // unset and empty therefore look the same to callers.
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string scratch_database() {
    // The process id keeps test binaries that run at the same time out of each other's database.
    static const std::string name = "velm_mysql_" + std::to_string(::getpid());
    return name;
}

}  // namespace

ConnectionRecord mysql_record_without_database() {
    ConnectionRecord record;
    record.id = Uuid::random_v4();
    record.name = "MariaDB test server";
    record.engine = Engine::Mysql;
    record.host = env("VELM_TEST_MYSQL_HOST");
    record.port = static_cast<std::uint16_t>(std::atoi(env("VELM_TEST_MYSQL_PORT").c_str()));
    record.user = env("VELM_TEST_MYSQL_USER");
    record.password = env("VELM_TEST_MYSQL_PASSWORD");
    return record;
}

ConnectionRecord mysql_record() {
    ConnectionRecord record = mysql_record_without_database();
    record.database = scratch_database();
    return record;
}

std::string mysql_socket_path() {
    return env("VELM_TEST_MYSQL_SOCKET");
}

LiveConnectionPtr open_mysql_or_fail(const ConnectionRecord& record) {
    Outcome<LiveConnectionPtr> opened = open_mysql(record);
    EXPECT_TRUE(opened.ok()) << opened.error();
    // EXPECT_TRUE records the failure but does not leave the function, so callers get null and
    // have to check it before use.
    return opened ? std::move(opened).value() : nullptr;
}

ResultSet exec(LiveConnection& connection, std::string_view sql) {
    Outcome<ResultSet> outcome = connection.run_statement(sql);
    EXPECT_TRUE(outcome.ok()) << sql << ": " << outcome.error();
    return outcome ? std::move(outcome).value() : ResultSet{};
}

void recreate_scratch_database(LiveConnection& admin) {
    exec(admin, "DROP DATABASE IF EXISTS `" + scratch_database() + "`");
    exec(admin, "CREATE DATABASE `" + scratch_database() + "` CHARACTER SET utf8mb4");
}

void MysqlTest::SetUp() {
    LiveConnectionPtr admin = open_mysql_or_fail(mysql_record_without_database());
    ASSERT_TRUE(admin);
    recreate_scratch_database(*admin);
    connection_ = open_mysql_or_fail(mysql_record());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so db() is not called on a
    // null connection.
    ASSERT_TRUE(connection_);
}

}  // namespace db::test

// Skips the whole binary (exit 77) without a server; the scratch database exists from the start
// and is dropped at the end.
int main(int argc, char** argv) {
    using namespace db::test;
    if (env("VELM_TEST_MYSQL_HOST").empty() || env("VELM_TEST_MYSQL_PORT").empty()) {
        std::fprintf(stderr, "skipped: VELM_TEST_MYSQL_HOST/PORT are not set\n");
        return 77;
    }
    // Connector/C reads this once, at its first use: where "localhost" finds the socket.
    if (!mysql_socket_path().empty()) {
        ::setenv("MYSQL_UNIX_PORT", mysql_socket_path().c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    {
        db::LiveConnectionPtr admin = open_mysql_or_fail(mysql_record_without_database());
        if (!admin) {
            return 1;
        }
        recreate_scratch_database(*admin);
    }
    int status = RUN_ALL_TESTS();
    // The status is already taken, so a failed cleanup does not change the exit code.
    if (auto admin = db::open_mysql(mysql_record_without_database())) {
        (void)admin.value()->run_statement("DROP DATABASE IF EXISTS `" + scratch_database() + "`");
    }
    return status;
}
