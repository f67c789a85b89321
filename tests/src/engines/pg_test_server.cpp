/*
 * Builds connection records from environment variables, opens them through the engine, and
 * surrounds a suite with the creation and removal of a scratch database. main checks the variables
 * before any test runs, so the record builders read them without reporting a missing one.
 */
#include "pg_test_server.h"

#include <unistd.h>

#include <cstdlib>

namespace db::test {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The process id keeps binaries running at the same time apart: process 4242 uses velm_pg_4242.
std::string scratch_database() {
    static const std::string name = "velm_pg_" + std::to_string(::getpid());
    return name;
}

}  // namespace

ConnectionRecord pg_admin_record() {
    ConnectionRecord record;
    record.id = Uuid::random_v4();
    record.name = "PostgreSQL test server";
    record.engine = Engine::Postgres;
    record.host = env("VELM_TEST_PG_HOST");
    record.port = static_cast<std::uint16_t>(std::atoi(env("VELM_TEST_PG_PORT").c_str()));
    record.user = env("VELM_TEST_PG_USER");
    record.password = env("VELM_TEST_PG_PASSWORD");
    record.database = env("VELM_TEST_PG_DATABASE");
    return record;
}

ConnectionRecord pg_record() {
    ConnectionRecord record = pg_admin_record();
    record.database = scratch_database();
    return record;
}

ConnectionRecord pg_nopw_record() {
    ConnectionRecord record = pg_record();
    record.user = env("VELM_TEST_PG_NOPW_USER");
    // The copied record still holds the admin login's password, which must not go along with this
    // role.
    record.password.clear();
    return record;
}

// A failed open is recorded as a test failure and yields null, so callers check the pointer before
// using it.
LiveConnectionPtr open_pg_or_fail(const ConnectionRecord& record) {
    Outcome<LiveConnectionPtr> opened = open_postgres(record);
    EXPECT_TRUE(opened.ok()) << opened.error();
    return opened ? std::move(opened).value() : nullptr;
}

ResultSet exec(LiveConnection& connection, std::string_view sql) {
    Outcome<ResultSet> outcome = connection.run_statement(sql);
    EXPECT_TRUE(outcome.ok()) << sql << ": " << (outcome ? "" : outcome.error());
    return outcome ? std::move(outcome).value() : ResultSet{};
}

std::string text_of(const Cell& cell) {
    return cell_text(cell);
}

void PgTest::SetUpTestSuite() {
    LiveConnectionPtr admin = open_pg_or_fail(pg_admin_record());
    ASSERT_TRUE(admin);
    // Clears a leftover from an earlier process with the same id. The statements go separately
    // because PostgreSQL refuses CREATE DATABASE inside a transaction block.
    exec(*admin, "DROP DATABASE IF EXISTS " + scratch_database());
    exec(*admin, "CREATE DATABASE " + scratch_database());
}

void PgTest::TearDownTestSuite() {
    LiveConnectionPtr admin = open_pg_or_fail(pg_admin_record());
    ASSERT_TRUE(admin);
    // FORCE ends sessions that tests left open, which would otherwise make the drop fail.
    exec(*admin, "DROP DATABASE IF EXISTS " + scratch_database() + " WITH (FORCE)");
}

}  // namespace db::test

int main(int argc, char** argv) {
    for (const char* name :
         {"VELM_TEST_PG_HOST", "VELM_TEST_PG_PORT", "VELM_TEST_PG_USER", "VELM_TEST_PG_PASSWORD",
          "VELM_TEST_PG_DATABASE", "VELM_TEST_PG_NOPW_USER"}) {
        // Only an unset variable skips the run; one set to an empty string passes.
        if (std::getenv(name) == nullptr) {
            std::fprintf(stderr, "no PostgreSQL test server (%s unset): skipped\n", name);
            return 77;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
