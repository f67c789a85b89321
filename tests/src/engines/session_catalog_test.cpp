// The session's catalogue across reloads on a real SQLite file: a reload that drops and adds
// tables shows exactly the new set, the replaced catalogue is freed, and five reloads of a
// 2,000-table catalogue leave as much catalogue memory alive as the first load did.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engines/catalog_release.h"
#include "engines/session.h"

namespace db {
namespace {

namespace fs = std::filesystem;

class ScratchFile {
  public:
    explicit ScratchFile(const std::string& setup) {
        dir_ = fs::temp_directory_path() / ("session_catalog_" + Uuid::random_v4().to_string());
        fs::create_directories(dir_);
        path_ = (dir_ / "catalog.db").string();
        sqlite3* handle = nullptr;
        EXPECT_EQ(sqlite3_open(path_.c_str(), &handle), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(handle, setup.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(handle);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    fs::path dir_;
    std::string path_;
};

ConnectionRecord record_for(const std::string& path) {
    ConnectionRecord record;
    record.id = Uuid::random_v4();
    record.name = "file";
    record.engine = Engine::Sqlite;
    record.file_path = path;
    return record;
}

std::vector<std::string> names(const Catalog& catalog) {
    std::vector<std::string> out;
    for (const Schema& s : catalog.schemas) {
        for (const Relation& r : s.relations) {
            out.push_back(s.name + "." + r.name + (r.is_view ? " view" : ""));
        }
    }
    return out;
}

void run(Session& session, const std::string& sql) {
    session.run(sql);
    session.wait();
    ASSERT_NE(session.status().kind, StatusKind::Error) << sql << ": " << session.status().text;
}

TEST(SessionCatalog, AReloadShowsExactlyTheNewSetAndFreesTheOldOne) {
    ScratchFile file("CREATE TABLE a (x); CREATE TABLE b (y); CREATE VIEW w AS SELECT x FROM a;");
    Session session;
    session.add_connection_local(record_for(file.path()));
    session.wait();
    ASSERT_TRUE(session.connected());
    EXPECT_EQ(names(session.catalog()),
              (std::vector<std::string>{"main.w view", "main.a", "main.b"}));
    std::weak_ptr<const Catalog> first = session.catalog_handle();
    const std::uint64_t generation = session.catalog_generation();

    run(session, "DROP TABLE b");
    run(session, "CREATE TABLE c (z INTEGER PRIMARY KEY)");
    run(session, "DROP VIEW w");
    run(session, "CREATE VIEW v AS SELECT z FROM c");
    EXPECT_EQ(names(session.catalog()),
              (std::vector<std::string>{"main.v view", "main.a", "main.c"}));
    EXPECT_EQ(session.catalog_generation(), generation + 4);
    ASSERT_NE(session.catalog().find("main", "c"), nullptr);
    EXPECT_EQ(session.catalog().find("main", "b"), nullptr);
    EXPECT_EQ(session.catalog().find_by_relation_name("v"), (RelationRef{"main", "v"}));
    wait_for_catalog_releases();
    EXPECT_TRUE(first.expired()) << "the first catalogue is still held";

    // A row count changing on reload replaces the catalogue but not its names digest.
    const std::uint64_t digest = session.catalog().names_digest();
    run(session, "INSERT INTO a VALUES (1)");
    EXPECT_EQ(session.catalog().find("main", "a")->row_count, 1u);
    EXPECT_EQ(session.catalog().names_digest(), digest);
}

TEST(SessionCatalog, FiveReloadsKeepTheCatalogueMemoryOfTheFirst) {
    std::string setup = "BEGIN;";
    for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        setup += "CREATE TABLE t" + n +
                 " (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price "
                 "NUMERIC(10,2), created TIMESTAMP, code VARCHAR(20));";
    }
    setup += "COMMIT;";
    ScratchFile file(setup);
    wait_for_catalog_releases();
    const std::size_t before = live_catalog_bytes();
    Session session;
    session.add_connection_local(record_for(file.path()));
    session.wait();
    ASSERT_EQ(session.table_count(), 2000u);
    const std::size_t first = live_catalog_bytes() - before;
    EXPECT_EQ(first, session.catalog().memory_bytes());
    // Strings, columns and lookups: far more than the relation records alone.
    EXPECT_GT(first, 2000u * 5u * sizeof(Column));
    for (int i = 0; i < 5; ++i) {
        run(session, "DROP TABLE IF EXISTS no_such_table");
    }
    wait_for_catalog_releases();
    const std::size_t after = live_catalog_bytes() - before;
    EXPECT_LE(after, first + first / 10) << "first " << first << " after five reloads " << after;
    EXPECT_GE(after, first - first / 10);
}

}  // namespace
}  // namespace db
