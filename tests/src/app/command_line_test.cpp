// The command line's targets as a table: a file, a missing file, read-only, both URL forms, a URL
// with a password (refused, with nothing of it kept).
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace db_client::app {
namespace {

namespace fs = std::filesystem;

class CommandLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "db-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::ofstream(dir_ / "music?#%.db") << "";
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(CommandLineTest, ServerUrls) {
    struct Case {
        std::vector<std::string> args;
        db::Engine engine;
        std::string host;
        std::uint16_t port;
        std::string database;
        std::string user;
    };
    const Case cases[] = {
        {{"db-client", "postgresql://alice@db.example:6543/shop"},
         db::Engine::Postgres,
         "db.example",
         6543,
         "shop",
         "alice"},
        {{"db-client", "postgres://db.example/my%20db"},
         db::Engine::Postgres,
         "db.example",
         5432,
         "my db",
         ""},
        {{"db-client", "mysql://bob@127.0.0.1/sales"},
         db::Engine::Mysql,
         "127.0.0.1",
         3306,
         "sales",
         "bob"},
        // Qt's own options and their values are not targets.
        {{"db-client", "-platform", "offscreen", "--empty", "mysql://u@h:3307/d"},
         db::Engine::Mysql,
         "h",
         3307,
         "d",
         "u"},
    };
    for (const Case& c : cases) {
        const CommandLineTarget t = command_line_target(c.args);
        ASSERT_TRUE(t.record.has_value()) << c.args.back() << ": " << t.error.value_or("");
        EXPECT_EQ(t.record->engine, c.engine) << c.args.back();
        EXPECT_EQ(t.record->host, c.host) << c.args.back();
        EXPECT_EQ(t.record->port, c.port) << c.args.back();
        EXPECT_EQ(t.record->database, c.database) << c.args.back();
        EXPECT_EQ(t.record->user, c.user) << c.args.back();
        EXPECT_TRUE(t.record->password.empty());
    }
}

TEST_F(CommandLineTest, FilesAndRefusals) {
    const std::string file = (dir_ / "music?#%.db").string();
    const CommandLineTarget plain = command_line_target({"db-client", file});
    ASSERT_TRUE(plain.record.has_value()) << plain.error.value_or("");
    EXPECT_EQ(plain.record->engine, db::Engine::Sqlite);
    EXPECT_EQ(plain.record->file_path, file);
    EXPECT_EQ(plain.record->name, "music?#%.db");

    // Read-only opens through SQLite's URI form, with the path's own '?', '#' and '%' escaped.
    const CommandLineTarget ro = command_line_target({"db-client", "--readonly", file});
    ASSERT_TRUE(ro.record.has_value());
    EXPECT_EQ(ro.record->file_path, "file:" + (dir_ / "music%3F%23%25.db").string() + "?mode=ro");

    // A table to show once connected; its value is no target.
    const CommandLineTarget table = command_line_target({"db-client", "--table", "people", file});
    ASSERT_TRUE(table.record.has_value());
    EXPECT_EQ(table.record->file_path, file);
    EXPECT_EQ(table.table, "people");

    EXPECT_FALSE(command_line_target({"db-client"}).record);
    EXPECT_FALSE(command_line_target({"db-client", "--empty"}).error);

    struct Refusal {
        std::string arg;
        std::string message_part;
    };
    const Refusal refusals[] = {
        {(dir_ / "absent.db").string(), "No such database file"},
        {dir_.string(), "No such database file"},  // a folder is no database file
        {"postgresql://alice:hunter2@db.example/shop", "never taken from the command line"},
        {"mysql://:hunter2@db.example/shop", "never taken from the command line"},
        {"mysql://bob@db.example:99999/shop", "Not a port number"},
        {"redis://db.example", "Not a connection URL"},
    };
    for (const Refusal& r : refusals) {
        const CommandLineTarget t = command_line_target({"db-client", r.arg});
        EXPECT_FALSE(t.record.has_value()) << r.arg;
        ASSERT_TRUE(t.error.has_value()) << r.arg;
        EXPECT_NE(t.error->find(r.message_part), std::string::npos) << *t.error;
        // The message never repeats a password.
        EXPECT_EQ(t.error->find("hunter2"), std::string::npos) << *t.error;
    }
}

}  // namespace
}  // namespace db_client::app
