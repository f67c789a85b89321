/*
 * Runs SqliteConnection against real SQLite databases, in memory where one connection is enough
 * and in a temporary directory where a file or a second connection is needed. Small helpers open a
 * database, run a script and unwrap outcomes, so the tests compare plain catalogs, result sets and
 * messages. Some tests reach past the wrapper through native() or a raw sqlite3 handle to refuse
 * access, damage a schema or hold a lock. The cancel tests depend on order: a token is taken
 * before the statement it is meant to stop.
 */
#include "engines/engine_sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "engines/live_connection.h"

namespace db {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for the length of a test. Declare it before the connections that use it:
// locals and members are destroyed in reverse order, so the files are closed before the directory
// is removed.
class TempDir {
  public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "engine_sqlite_XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path operator/(const char* name) const { return path_ / name; }

  private:
    fs::path path_;
};

// The script goes through execute_batch because run_statement refuses text that holds more than
// one statement.
std::unique_ptr<SqliteConnection> memory_db(std::string_view script = {}) {
    auto opened = SqliteConnection::open_memory();
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
    auto connection = std::move(opened).value();
    if (!script.empty()) {
        auto done = connection->execute_batch(script);
        EXPECT_TRUE(done) << (done ? "" : done.error());
    }
    return connection;
}

// The helpers use EXPECT because ASSERT needs a function returning void. After a failure the test
// goes on with an empty ResultSet, so callers use at() or check the size before they index rows.
ResultSet run_ok(SqliteConnection& c, std::string_view sql) {
    auto outcome = c.run_statement(sql);
    EXPECT_TRUE(outcome) << sql << ": " << (outcome ? "" : outcome.error());
    return outcome ? std::move(outcome).value() : ResultSet{};
}

// An unexpected success yields an empty string, so a caller comparing messages or checking for
// non-empty text fails as well.
std::string run_error(SqliteConnection& c, std::string_view sql) {
    auto outcome = c.run_statement(sql);
    EXPECT_FALSE(outcome) << sql;
    return outcome ? std::string() : outcome.error();
}

Catalog catalog_ok(SqliteConnection& c) {
    auto outcome = c.load_catalog();
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error());
    return outcome ? std::move(outcome).value() : Catalog{};
}

// Keeps the order of the catalog and marks views, so one comparison covers order, names and kind.
// It reads the first schema alone, and at(0) throws if there is none.
std::vector<std::string> relation_names(const Catalog& catalog) {
    std::vector<std::string> names;
    for (const Relation& r : catalog.schemas.at(0).relations) {
        names.push_back(r.name + (r.is_view ? " (view)" : ""));
    }
    return names;
}

TEST(SqliteCatalog, EmptyDatabaseHasOneEmptyMainSchema) {
    auto db = memory_db();
    Catalog catalog = catalog_ok(*db);
    ASSERT_EQ(catalog.schemas.size(), 1u);
    EXPECT_EQ(catalog.schemas[0].name, "main");
    EXPECT_TRUE(catalog.schemas[0].relations.empty());
}

// Creation order differs from name order within the tables (b before a2), so the expected list can
// come only from sorting. The view "z" still precedes the table "a2": kind is compared before
// name.
TEST(SqliteCatalog, ListsViewsByNameThenTablesByName) {
    auto db = memory_db(
        "CREATE TABLE b(x); CREATE TABLE a2(x); CREATE VIEW a AS SELECT 1;"
        "CREATE VIEW z AS SELECT 2; CREATE TABLE c(y INTEGER PRIMARY KEY AUTOINCREMENT);");
    // sqlite_sequence (made by AUTOINCREMENT) is SQLite's own and stays out.
    EXPECT_EQ(relation_names(catalog_ok(*db)),
              (std::vector<std::string>{"a (view)", "z (view)", "a2", "b", "c"}));
}

// Doubled quotes inside a quoted SQL identifier stand for one, so the table is really named odd
// "name". Reading its columns, keys, indexes and count works only if the name is quoted again in
// whatever SQL the catalog builds from it.
TEST(SqliteCatalog, DescribesColumnsKeysIndexesAndCounts) {
    auto db = memory_db(R"sql(
        CREATE TABLE artist(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
        CREATE TABLE "odd ""name"""(
            code VARCHAR(8) DEFAULT 'x',
            artist_id INT REFERENCES artist(id),
            owner INT REFERENCES artist,
            amount NUMERIC(10,2),
            at DATETIME,
            raw,
            PRIMARY KEY (code, artist_id));
        CREATE UNIQUE INDEX "by ""amount""" ON "odd ""name"""(amount, at);
        CREATE INDEX plain ON "odd ""name"""(raw);
        CREATE INDEX lowered ON artist(lower(name), id);
        CREATE VIEW names AS SELECT name FROM artist;
        INSERT INTO artist(name) VALUES ('a'), ('b');
    )sql");
    Catalog catalog = catalog_ok(*db);
    EXPECT_EQ(relation_names(catalog),
              (std::vector<std::string>{"names (view)", "artist", "odd \"name\""}));

    const Relation* view = catalog.find("main", "names");
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->row_count);  // counting would succeed, but views have none
    ASSERT_EQ(view->columns.size(), 1u);

    const Relation* artist = catalog.find("main", "artist");
    ASSERT_NE(artist, nullptr);
    EXPECT_EQ(artist->row_count, 2u);
    // The UNIQUE constraint's autoindex is skipped; an indexed expression has no column name.
    ASSERT_EQ(artist->indexes.size(), 1u);
    EXPECT_EQ(artist->indexes[0].name, "lowered");
    EXPECT_FALSE(artist->indexes[0].unique);
    EXPECT_EQ(artist->indexes[0].columns, (std::vector<std::string>{"(expression)", "id"}));
    ASSERT_EQ(artist->columns.size(), 2u);
    EXPECT_TRUE(artist->columns[0].primary_key);
    EXPECT_TRUE(artist->columns[1].not_null);
    EXPECT_EQ(artist->columns[1].type_class, TypeClass::Text);

    const Relation* odd = catalog.find("main", "odd \"name\"");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->row_count, 0u);
    ASSERT_EQ(odd->columns.size(), 6u);
    const Column& code = odd->columns[0];
    EXPECT_EQ(code.name, "code");
    EXPECT_EQ(code.data_type, "VARCHAR(8)");
    // The default is kept as SQL text, quotes included, so the string default 'x' stays distinct
    // from an expression named x.
    EXPECT_EQ(code.default_value, "'x'");
    EXPECT_TRUE(code.primary_key);
    // SQLite lets an ordinary, non-INTEGER primary key column hold NULL, so being in the key does
    // not imply not_null. Both columns of the composite key are flagged as primary.
    EXPECT_FALSE(code.not_null);
    EXPECT_TRUE(odd->columns[1].primary_key);
    EXPECT_FALSE(odd->columns[1].default_value);
    EXPECT_EQ(odd->columns[3].type_class, TypeClass::Decimal);
    EXPECT_EQ(odd->columns[4].type_class, TypeClass::Temporal);
    // A column declared without a type has an empty type name, which classes as Blob.
    EXPECT_EQ(odd->columns[5].data_type, "");
    EXPECT_EQ(odd->columns[5].type_class, TypeClass::Blob);

    ASSERT_EQ(odd->foreign_keys.size(), 2u);
    std::vector<std::string> keys;
    for (const ForeignKey& fk : odd->foreign_keys) {
        keys.push_back(fk.column + "->" + fk.referenced_table + "." + fk.referenced_column);
    }
    // Sorted so that the test does not depend on the order in which SQLite reports foreign keys.
    std::sort(keys.begin(), keys.end());
    // A reference without a column list names the parent's primary key.
    EXPECT_EQ(keys, (std::vector<std::string>{"artist_id->artist.id", "owner->artist.id"}));

    std::vector<std::string> indexes;
    for (const Index& index : odd->indexes) {
        std::string text = index.name + (index.unique ? " unique:" : ":");
        // Columns within an index are left unsorted because their order matters: "amount at" must
        // come back as declared.
        for (const std::string& column : index.columns) {
            text += " " + column;
        }
        indexes.push_back(text);
    }
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (std::vector<std::string>{"by \"amount\" unique: amount at", "plain: raw"}));
}

TEST(SqliteCatalog, TableThatCannotBeCountedIsListedWithoutCount) {
    // A view over a missing table fails when read; a table whose count fails is rarer, so an
    // authorizer refuses reading one table.
    auto db =
        memory_db("CREATE TABLE open(x); CREATE TABLE secret(x); INSERT INTO secret VALUES (1);");
    // Installed after the setup script, which would otherwise be refused too. SQLite consults the
    // callback while it prepares a statement and names the table in the third argument, which can
    // be null for other actions. Denying the read makes the count on "secret" fail.
    sqlite3_set_authorizer(
        db->native(),
        [](void*, int action, const char* table, const char*, const char*, const char*) {
            return action == SQLITE_READ && table && std::string_view(table) == "secret"
                       ? SQLITE_DENY
                       : SQLITE_OK;
        },
        nullptr);
    Catalog catalog = catalog_ok(*db);
    ASSERT_NE(catalog.find("main", "secret"), nullptr);
    // An absent count means unknown, which differs from the 0 reported for the empty table "open"
    // below. One failed count also leaves the other table's count intact.
    EXPECT_FALSE(catalog.find("main", "secret")->row_count);
    EXPECT_EQ(catalog.find("main", "open")->row_count, 0u);
}

TEST(SqliteCatalog, FailingPragmaListsTheRelationWithoutColumns) {
    auto db = memory_db("CREATE TABLE t(x); CREATE VIEW v AS SELECT x FROM t;");
    sqlite3_set_authorizer(
        db->native(),
        [](void*, int action, const char*, const char*, const char*, const char*) {
            return action == SQLITE_PRAGMA ? SQLITE_DENY : SQLITE_OK;
        },
        nullptr);
    Catalog catalog = catalog_ok(*db);
    ASSERT_EQ(catalog.schemas.size(), 1u);
    ASSERT_EQ(catalog.schemas[0].relations.size(), 2u);
    for (const Relation& relation : catalog.schemas[0].relations) {
        EXPECT_TRUE(relation.columns.empty()) << relation.name;
    }
    EXPECT_TRUE(catalog.find("main", "v")->is_view);
}

// One relation SQLite cannot describe must not hide the others.
TEST(SqliteCatalog, ABrokenRelationLeavesTheOthersListed) {
    TempDir dir;
    const std::string path = (dir / "broken.db").string();
    {
        // A raw handle plants the damage because the wrapper is what is being tested. Turning on
        // writable_schema allows a row to be inserted straight into sqlite_master, bypassing the
        // check that the module exists. The block closes this handle before the wrapper opens the
        // file.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        // A view over a dropped table, and a virtual table whose module nobody loads.
        const char* setup =
            "CREATE TABLE kept(a INTEGER PRIMARY KEY, b TEXT);"
            "CREATE TABLE gone(x); CREATE VIEW stale AS SELECT x FROM gone; DROP TABLE gone;"
            "PRAGMA writable_schema = ON;"
            "INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql) VALUES ('table', "
            "'ghost', 'ghost', 0, 'CREATE VIRTUAL TABLE ghost USING no_such_module(x)');"
            "PRAGMA writable_schema = OFF;";
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(raw, setup, nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(raw);
    }
    // A fresh connection parses the schema from the file, which is how it comes to know "ghost".
    // The connection that inserted the row had already loaded its schema.
    auto opened = SqliteConnection::open(path);
    ASSERT_TRUE(opened);
    Catalog catalog = catalog_ok(*opened.value());
    ASSERT_EQ(catalog.schemas.size(), 1u);
    const Relation* kept = catalog.find("main", "kept");
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->columns.size(), 2u);
    EXPECT_TRUE(kept->columns[0].primary_key);
    EXPECT_EQ(kept->row_count, 0u);
    const Relation* stale = catalog.find("main", "stale");
    ASSERT_NE(stale, nullptr);
    EXPECT_TRUE(stale->columns.empty());
    const Relation* ghost = catalog.find("main", "ghost");
    ASSERT_NE(ghost, nullptr);
    EXPECT_TRUE(ghost->columns.empty());
}

TEST(SqliteCatalog, LeavesTheUsersTransactionAsItWas) {
    auto db = memory_db("CREATE TABLE t(x);");
    catalog_ok(*db);
    // A nonzero result means autocommit is on, so loading the catalog has left no transaction
    // open.
    EXPECT_NE(sqlite3_get_autocommit(db->native()), 0);

    run_ok(*db, "BEGIN");
    run_ok(*db, "CREATE TABLE pending(x)");
    // The uncommitted table is visible because the catalog is read through the same connection.
    // Loading must neither commit nor roll back here, or the ROLLBACK below would have nothing to
    // undo.
    EXPECT_NE(catalog_ok(*db).find("main", "pending"), nullptr);
    EXPECT_EQ(sqlite3_get_autocommit(db->native()), 0);  // still the user's transaction
    run_ok(*db, "ROLLBACK");
    EXPECT_EQ(catalog_ok(*db).find("main", "pending"), nullptr);
}

TEST(SqliteRun, ConvertsStorageClasses) {
    auto db = memory_db();
    ResultSet one = run_ok(*db, "SELECT 1");
    EXPECT_TRUE(one.returns_rows);
    EXPECT_FALSE(one.affected_rows);
    EXPECT_FALSE(one.truncated);
    EXPECT_EQ(one.columns, (std::vector<std::string>{"1"}));
    ASSERT_EQ(one.rows.size(), 1u);
    EXPECT_EQ(one.rows[0], (std::vector<Cell>{Cell::integer(1)}));

    ResultSet mixed =
        run_ok(*db,
               "SELECT NULL AS n, -9223372036854775808 AS i, 2.5 AS f, 'h\xC3\xA9' AS t,"
               " zeroblob(10) AS b, x'' AS e, CAST(x'41FF42' AS TEXT) AS bad");
    EXPECT_EQ(mixed.columns, (std::vector<std::string>{"n", "i", "f", "t", "b", "e", "bad"}));
    ASSERT_EQ(mixed.rows.size(), 1u);
    // Blobs are reduced to their length: 10 for zeroblob(10) and 0 for x''. The invalid byte FF in
    // the text becomes the three-byte UTF-8 replacement character. The literal is split before "B"
    // because a hex escape would otherwise swallow that letter as another digit.
    EXPECT_EQ(mixed.rows[0],
              (std::vector<Cell>{Cell::null(), Cell::integer(INT64_MIN), Cell::real(2.5),
                                 Cell::text("h\xC3\xA9"), Cell::binary(10), Cell::binary(0),
                                 Cell::text("A\xEF\xBF\xBD"
                                            "B")}));

    // One character over the cell limit: 16,384 are kept and a marker is appended. The result's
    // own truncated flag stays false, since it speaks of missing rows and not of shortened cells.
    ResultSet long_text = run_ok(*db, "SELECT printf('%.*c', 16385, 'x')");
    ASSERT_EQ(long_text.rows.size(), 1u);
    EXPECT_EQ(long_text.rows[0][0],
              Cell::text(std::string(16'384, 'x') + "\xE2\x80\xA6 [truncated]"));
    EXPECT_FALSE(long_text.truncated);
}

TEST(SqliteRun, AppliesTheRowLimits) {
    auto db = memory_db(
        "CREATE TABLE t1000(x); CREATE TABLE t1001(x);"
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 1001)"
        "  INSERT INTO t1001 SELECT i FROM c;"
        "INSERT INTO t1000 SELECT x FROM t1001 WHERE x <= 1000;");
    // Exactly 1000 rows is not truncation, so reaching the cap is not enough to set the flag.
    // There must be a further row, as with t1001.
    ResultSet exact = run_ok(*db, "SELECT * FROM t1000");
    EXPECT_EQ(exact.rows.size(), 1000u);
    EXPECT_FALSE(exact.truncated);
    ResultSet over = run_ok(*db, "SELECT * FROM t1001");
    EXPECT_EQ(over.rows.size(), 1000u);
    EXPECT_TRUE(over.truncated);
    EXPECT_EQ(over.rows.back()[0], Cell::integer(1000));

    std::string wide = "SELECT ";
    for (int i = 0; i < 200; ++i) {
        wide += (i ? ", " : "") + std::string("x AS c") + std::to_string(i);
    }
    // With 200 columns the cap on cells bites first: 500 rows x 200 columns = 100,000 cells. LIMIT
    // 800 stays under the 1000-row cap, so that one cannot be what stops the query.
    ResultSet cells = run_ok(*db, wide + " FROM t1001 LIMIT 800");
    EXPECT_EQ(cells.columns.size(), 200u);
    EXPECT_EQ(cells.rows.size(), 500u);
    EXPECT_TRUE(cells.truncated);

    // 600 rows of 16,384 bytes: 512 fit in 8 MiB.
    ResultSet bytes = run_ok(*db, "SELECT printf('%.*c', 16384, 'x') FROM t1001 LIMIT 600");
    EXPECT_EQ(bytes.rows.size(), 512u);
    EXPECT_TRUE(bytes.truncated);
}

TEST(SqliteRun, StatementsWithoutColumns) {
    auto db = memory_db("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3), (4);");
    // Of the values 1 to 4, three are below 4, so the count reports the rows changed and not the
    // size of the table.
    ResultSet update = run_ok(*db, "UPDATE t SET x = x + 10 WHERE x < 4");
    EXPECT_FALSE(update.returns_rows);
    EXPECT_EQ(update.affected_rows, 3);
    EXPECT_TRUE(update.columns.empty());
    EXPECT_TRUE(update.rows.empty());

    ResultSet begin = run_ok(*db, "BEGIN");
    EXPECT_FALSE(begin.returns_rows);
    // BEGIN changes no rows itself, so the test asks only that a count is present and leaves its
    // value open.
    EXPECT_TRUE(begin.affected_rows.has_value());
    EXPECT_EQ(run_ok(*db, "DELETE FROM t;").affected_rows, 4);
    run_ok(*db, "ROLLBACK");
    EXPECT_EQ(run_ok(*db, "SELECT count(*) FROM t").rows.at(0)[0], Cell::integer(4));
}

// Blank text succeeds with neither rows nor an affected count. The elapsed time can be compared
// exactly with 0.0 because nothing is run or timed. The last entry is made of Unicode white space,
// so an ASCII-only trim would let it through.
TEST(SqliteRun, BlankTextNeverReachesSqlite) {
    auto db = memory_db();
    const char* blanks[] = {"", "  \n\t ", "\r\n", "\xC2\xA0\xE3\x80\x80 \xE2\x80\xA8"};
    for (const char* sql : blanks) {
        ResultSet result = run_ok(*db, sql);
        EXPECT_FALSE(result.returns_rows);
        EXPECT_FALSE(result.affected_rows);
        EXPECT_EQ(result.elapsed_ms, 0.0);
    }
    // Unicode spaces around a statement are trimmed before SQLite sees it.
    EXPECT_EQ(run_ok(*db, "\xE2\x80\x83SELECT 7;\xC2\xA0\n").rows.at(0)[0], Cell::integer(7));
    // A comment is not blank text, yet it compiles to no statement in SQLite. That has to count as
    // success without rows, not as an error.
    ResultSet comment = run_ok(*db, "-- nothing to run");
    EXPECT_FALSE(comment.returns_rows);
}

TEST(SqliteRun, ErrorsComeBackAsMessages) {
    auto db = memory_db("CREATE TABLE t(x);");
    // These two messages are compared exactly, so SQLite's wording must arrive with nothing added.
    // Where the checks below ask only for non-empty text, the wording is free to change.
    EXPECT_EQ(run_error(*db, "SELEC 1"), "near \"SELEC\": syntax error");
    EXPECT_EQ(run_error(*db, "SELECT * FROM missing"), "no such table: missing");
    EXPECT_FALSE(run_error(*db, "SELECT 1; SELECT 2").empty());
    // sqlite3_prepare compiles just the first statement and hands back the rest. The rest must be
    // searched past empty statements and comments, or the second SELECT would be dropped silently.
    EXPECT_FALSE(run_error(*db, "SELECT 1; ; SELECT 2").empty());
    EXPECT_FALSE(run_error(*db, "SELECT 1; -- note\n SELECT 2").empty());
    EXPECT_FALSE(run_error(*db, "SELECT 1; garbage").empty());
    // SQLite treats an unbound parameter as NULL and would run this statement, so the connection
    // has to refuse it itself.
    EXPECT_FALSE(run_error(*db, "SELECT ?").empty());
    EXPECT_FALSE(run_error(*db, "SELECT * FROM t WHERE x = :value").empty());
    // Trailing semicolons and comments are not a second statement.
    run_ok(*db, "SELECT 1; ; -- done");
}

// The smallest 64-bit integer has no positive counterpart, so abs fails on the third row, after
// two rows have been produced. The outcome is the error alone: a partial result would look
// complete.
TEST(SqliteRun, StepErrorDiscardsPartialRows) {
    auto db =
        memory_db("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (-9223372036854775808);");
    EXPECT_EQ(run_error(*db, "SELECT abs(x) FROM t"), "integer overflow");
}

// The same text run again answers for the database as it is now, whatever changed in between.
TEST(SqliteRun, RunningATextAgainSeesWhatChanged) {
    struct Case {
        const char* name;
        const char* query;
        const char* change;  // a script run between the two runs of the query
        std::vector<std::string> columns;
        std::vector<std::vector<Cell>> rows;
    };
    const Case cases[] = {
        {"rows added",
         "SELECT count(*) FROM t",
         "INSERT INTO t VALUES (2)",
         {"count(*)"},
         {{Cell::integer(2)}}},
        {"column added",
         "SELECT * FROM t",
         "ALTER TABLE t ADD COLUMN y DEFAULT 5",
         {"x", "y"},
         {{Cell::integer(1), Cell::integer(5)}}},
        {"column renamed",
         "select * from t",
         "ALTER TABLE t RENAME COLUMN x TO z",
         {"z"},
         {{Cell::integer(1)}}},
        {"table replaced",
         "WITH r AS (SELECT * FROM t) SELECT * FROM r",
         "DROP TABLE t; CREATE TABLE t(a, b); INSERT INTO t VALUES ('p', 'q')",
         {"a", "b"},
         {{Cell::text("p"), Cell::text("q")}}},
        {"view redefined",
         "SELECT * FROM v",
         "DROP VIEW v; CREATE VIEW v AS SELECT 7 AS w",
         {"w"},
         {{Cell::integer(7)}}},
        {"setting changed",
         "PRAGMA cache_size",
         "PRAGMA cache_size = 77",
         {"cache_size"},
         {{Cell::integer(77)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new database for each case keeps one change from affecting the next.
        auto db = memory_db(
            "CREATE TABLE t(x); INSERT INTO t VALUES (1); CREATE VIEW v AS "
            "SELECT x FROM t;");
        // This first run gives any statement reuse something to hold on to, and its result is not
        // needed. The script then goes through execute_batch, and the second run has to notice the
        // change.
        run_ok(*db, c.query);
        ASSERT_TRUE(db->execute_batch(c.change));
        ResultSet again = run_ok(*db, c.query);
        EXPECT_EQ(again.columns, c.columns);
        EXPECT_EQ(again.rows, c.rows);
    }

    // Reuse must not hide a dropped table either: the old text now gives the same error as a query
    // that was never run.
    auto db = memory_db("CREATE TABLE t(x);");
    run_ok(*db, "SELECT * FROM t");
    run_ok(*db, "DROP TABLE t");
    EXPECT_EQ(run_error(*db, "SELECT * FROM t"), "no such table: t");
}

// A query stopped at the row cap, run twice, leaves no lock behind for another writer.
TEST(SqliteRun, ACappedQueryHoldsNoLockAfterwards) {
    // A file is needed because each plain in-memory database is private to its connection, and the
    // writer must share this one.
    TempDir dir;
    const std::string path = (dir / "capped.db").string();
    auto opened = SqliteConnection::open(path);
    ASSERT_TRUE(opened);
    auto db = std::move(opened).value();
    ASSERT_TRUE(db->execute_batch(
        "CREATE TABLE t(x);"
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 1001)"
        "  INSERT INTO t SELECT i FROM c;"));
    // At the cap the statement stops before SQLite reports it done. Unless it is then reset or
    // finalized, its read lock stays and can block the writer below.
    for (int run = 0; run < 2; ++run) {
        EXPECT_TRUE(run_ok(*db, "SELECT * FROM t").truncated);
    }
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    // The writer has no busy timeout set, so a lock left behind would fail this insert at once.
    // When it succeeds, the final count is 1001 + 1 = 1002.
    EXPECT_EQ(sqlite3_exec(writer, "INSERT INTO t VALUES (0)", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(writer);
    sqlite3_close(writer);
    EXPECT_EQ(run_ok(*db, "SELECT count(*) FROM t").rows.at(0)[0], Cell::integer(1002));
}

TEST(SqliteOpen, FilesAndFailures) {
    TempDir dir;
    const std::string path = (dir / "new.db").string();
    {
        // SQLite creates a missing file. The inner scope closes the connection, so the reopening
        // below shows that the table reached the disk.
        auto opened = open_sqlite_file(path);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened.value()->engine(), Engine::Sqlite);
        EXPECT_TRUE(opened.value()->run_statement("CREATE TABLE kept(x)"));
    }
    EXPECT_TRUE(fs::exists(path));
    auto reopened = open_sqlite_file(path);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(relation_names(reopened.value()->load_catalog().value()),
              (std::vector<std::string>{"kept"}));

    auto empty = open_sqlite_file("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "SQLite connection has no file path");

    // SQLite creates the file but not the directories leading to it.
    auto missing_dir = open_sqlite_file((dir / "no/such/dir.db").string());
    ASSERT_FALSE(missing_dir);
    EXPECT_EQ(missing_dir.error(), "unable to open database file");

    // The general entry point picks the opener from the record's engine and must pass on the same
    // error for an empty path as the direct call above.
    ConnectionRecord record;
    record.engine = Engine::Sqlite;
    auto dispatched = open_connection(record);
    ASSERT_FALSE(dispatched);
    EXPECT_EQ(dispatched.error(), "SQLite connection has no file path");
    record.file_path = ":memory:";
    EXPECT_TRUE(open_connection(record));
}

TEST(SqliteOpen, UnreadableFileGivesSqlitesError) {
    TempDir dir;
    const std::string path = (dir / "junk.db").string();
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("this is not a database, just some text long enough to be read as a header", f);
        std::fclose(f);
    }
    // Opening is lazy; the first statement reads the header.
    auto opened = open_sqlite_file(path);
    ASSERT_TRUE(opened);
    // run_error takes the concrete class, so the downcast relies on open_sqlite_file having made a
    // SqliteConnection.
    EXPECT_EQ(run_error(static_cast<SqliteConnection&>(*opened.value()), "SELECT * FROM t"),
              "file is not a database");
    // Here the relations themselves cannot be read, so the whole load fails. A single relation
    // that cannot be described merely loses its columns.
    EXPECT_FALSE(opened.value()->load_catalog());
}

// The recursion has no end condition, and count(*) yields no row until its input ends. The row
// limits therefore cannot stop this query, and an interrupt has to.
constexpr const char* k_endless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

TEST(SqliteInterrupt, ReachesOnlyTheRunItWasTakenFor) {
    auto db = memory_db();
    // Requested after the token was taken but before SQLite starts stepping: still honoured.
    CancelToken first = db->cancel_token();
    // sqlite3_interrupt has no effect on statements started after it returns, so a cancel
    // requested this early must be remembered until the run begins. Otherwise the endless query
    // would hang the test.
    start_cancel(first);
    EXPECT_EQ(run_error(*db, k_endless), "interrupted");

    // The first run has ended; its token must not stop the next one.
    CancelToken second = db->cancel_token();
    // The stale token is used after a new one has been taken, the moment at which a late click on
    // cancel could hit the wrong statement. The token has to be tied to its run, not just to the
    // connection.
    start_cancel(first);
    EXPECT_EQ(run_ok(*db, "SELECT 2").rows.at(0)[0], Cell::integer(2));
    // Nor does the second token once its statement is done, not even a Browse-like run.
    start_cancel(second);
    EXPECT_EQ(run_ok(*db, "SELECT 3").rows.at(0)[0], Cell::integer(3));
}

TEST(SqliteInterrupt, IsANoOpAfterTheConnectionClosed) {
    CancelToken token;
    {
        auto db = memory_db();
        token = db->cancel_token();
    }
    // The token has outlived its connection, so cancelling must find out that the database is gone
    // before it touches the handle. A default SqliteInterrupt, tied to no connection, has to be
    // accepted too.
    start_cancel(token);
    interrupt_sqlite(SqliteInterrupt{});
}

// A database another connection is writing is waited for, and the wait can still be cancelled.
class SqliteLocked : public testing::Test {
  protected:
    void SetUp() override {
        path_ = (dir_ / "locked.db").string();
        ASSERT_EQ(sqlite3_open(path_.c_str(), &writer_), SQLITE_OK);
        // BEGIN EXCLUSIVE keeps other connections from reading in SQLite's default journal mode,
        // and the insert stays uncommitted. Opening the second connection below must still
        // succeed, so it cannot depend on reading the file.
        ASSERT_EQ(sqlite3_exec(writer_,
                               "CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t "
                               "VALUES (1);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        auto opened = SqliteConnection::open(path_);
        ASSERT_TRUE(opened);
        db_ = std::move(opened).value();
    }
    // Runs before the members are destroyed, and also when SetUp failed, where closing a null
    // handle does nothing. Closing rolls back a transaction that is still open.
    void TearDown() override { sqlite3_close(writer_); }

    // Member order matters: db_ is destroyed first and closes its file, and dir_ goes last and
    // removes the directory.
    TempDir dir_;
    std::string path_;
    sqlite3* writer_ = nullptr;
    std::unique_ptr<SqliteConnection> db_;
};

TEST_F(SqliteLocked, WaitsForTheOtherWriter) {
    // The placeholder gives the outcome a value before the thread assigns it. The main thread
    // reads it only after join, so no lock is needed.
    Outcome<ResultSet> outcome = Error{"not run"};
    std::thread reader([&] { outcome = db_->run_statement("SELECT count(*) FROM t"); });
    // Long enough for the statement to meet the lock on any machine that is not stalled.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sqlite3_exec(writer_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    reader.join();
    ASSERT_TRUE(outcome) << outcome.error();
    // The single row was inserted inside the writer's transaction, so a count of 1 shows that the
    // read took place after the commit.
    EXPECT_EQ(outcome.value().rows.at(0).at(0), Cell::integer(1));
}

TEST_F(SqliteLocked, TheWaitEndsWhenCancelled) {
    // Taken before the thread starts, so the token belongs to the statement about to run. The
    // cancel then works whether it arrives before the statement begins or while it waits for the
    // lock.
    CancelToken token = db_->cancel_token();
    std::atomic<bool> done{false};
    Outcome<ResultSet> outcome = Error{"not run"};
    std::thread reader([&] {
        outcome = db_->run_statement("SELECT count(*) FROM t");
        done = true;
    });
    start_cancel(token);
    reader.join();
    // The lock is still held: only the cancel ended the wait.
    EXPECT_TRUE(done);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "interrupted");
}

// The quote character is doubled inside a name: SQLite and Postgres double the double quote, so
// odd "t" becomes "odd ""t""". MySQL doubles the backtick and leaves a double quote as it is. The
// last two arguments are the limit and the offset.
TEST(PageStatement, QuotesNamesForEachEngine) {
    EXPECT_EQ(page_statement(Engine::Sqlite, "main", "odd \"t\"", 100, 0),
              "SELECT * FROM \"main\".\"odd \"\"t\"\"\" LIMIT 100 OFFSET 0");
    EXPECT_EQ(page_statement(Engine::Postgres, "public", "t", 100, 200),
              "SELECT * FROM \"public\".\"t\" LIMIT 100 OFFSET 200");
    EXPECT_EQ(page_statement(Engine::Mysql, "shop", "a`b\"", 100, 0),
              "SELECT * FROM `shop`.`a``b\"` LIMIT 100 OFFSET 0");

    // Running the statement shows that SQLite reads the quoted text back as the same table name,
    // which comparing strings cannot prove.
    auto db =
        memory_db("CREATE TABLE \"odd \"\"t\"\"\"(x); INSERT INTO \"odd \"\"t\"\"\" VALUES (5);");
    ResultSet page = run_ok(*db, page_statement(Engine::Sqlite, "main", "odd \"t\"", 100, 0));
    EXPECT_EQ(page.rows.at(0)[0], Cell::integer(5));
}

}  // namespace
}  // namespace db
