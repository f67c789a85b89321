/*
 * Drives one MySQL connection type against a running test server: opening it, reading the
 * catalogue, turning column values into cells and running statements. Tests set up their tables
 * through exec and then look at what load_catalog or run_statement returns. The catalogue tests
 * expect to find just the relations they created, so the fixture has to hand them a database
 * without others. Tests that cut a result short or provoke an error go on to use the same
 * connection, because unread rows left on it would spoil the next statement.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engines/catalog.h"
#include "mysql_test_server.h"

namespace db::test {
namespace {

// ---- Connecting ----

TEST(MysqlConnect, WithoutDatabaseGivesTheMysqlSchemaWithNoRelations) {
    LiveConnectionPtr connection = open_mysql_or_fail(mysql_record_without_database());
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->engine(), Engine::Mysql);
    Outcome<Catalog> catalog = connection->load_catalog();
    ASSERT_TRUE(catalog.ok()) << catalog.error();
    // With no database chosen the catalogue still has one schema, so callers can rely on
    // schemas[0] here. Its relation list stays empty even though a server keeps its system tables
    // under that name.
    ASSERT_EQ(catalog.value().schemas.size(), 1u);
    EXPECT_EQ(catalog.value().schemas[0].name, "mysql");
    EXPECT_TRUE(catalog.value().schemas[0].relations.empty());
}

TEST(MysqlConnect, FailuresGiveTheLibraryMessage) {
    struct Case {
        const char* what;
        ConnectionRecord record;
        std::string message_start;
    };
    // Each failing record is a working one with a single field changed, so the failure can be put
    // down to that field.
    ConnectionRecord wrong_password = mysql_record();
    wrong_password.password += "-wrong";
    ConnectionRecord unknown_database = mysql_record();
    unknown_database.database = "velm_no_such_database";
    ConnectionRecord closed_port = mysql_record();
    closed_port.port = 1;
    const Case cases[] = {
        {"wrong password", wrong_password, "ERROR 1045 (28000): Access denied for user 'velm'@"},
        {"unknown database", unknown_database,
         "ERROR 1049 (42000): Unknown database 'velm_no_such_database'"},
        {"closed port", closed_port, "Can't connect to server on '127.0.0.1'"},
    };
    for (const Case& c : cases) {
        Outcome<LiveConnectionPtr> opened = open_mysql(c.record);
        ASSERT_FALSE(opened.ok()) << c.what;
        // Just the start is compared, because the rest of the message can depend on the client
        // host and the server.
        EXPECT_EQ(opened.error().substr(0, c.message_start.size()), c.message_start)
            << c.what << ": " << opened.error();
    }
}

TEST(MysqlConnect, LocalhostMeansTheLocalSocket) {
    // The socket path depends on the machine, so a run without one skips this test instead of
    // failing it.
    if (mysql_socket_path().empty()) {
        GTEST_SKIP() << "VELM_TEST_MYSQL_SOCKET is not set";
    }
    ConnectionRecord record = mysql_record();
    // An empty host together with port 0 is the form of record that has to reach the socket; the
    // TCP tests use a host and port.
    record.host.clear();
    record.port = 0;
    LiveConnectionPtr connection = open_mysql_or_fail(record);
    ASSERT_TRUE(connection);
    // The server lists a TCP client as host:port and a socket client as plain "localhost".
    ResultSet result = exec(*connection,
                            "SELECT host FROM information_schema.processlist WHERE id = "
                            "CONNECTION_ID()");
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0][0], Cell::text("localhost"));
}

TEST(MysqlConnect, SessionSpeaksUtf8mb4) {
    LiveConnectionPtr connection = open_mysql_or_fail(mysql_record());
    ASSERT_TRUE(connection);
    // The literal is one character of four UTF-8 bytes. MySQL's older three-byte utf8 cannot hold
    // it, so getting it back intact checks the real data path besides the three session variables.
    ResultSet result = exec(*connection,
                            "SELECT @@character_set_client, @@character_set_results, "
                            "@@character_set_connection, '\xF0\x9F\x98\x80'");
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0],
              (std::vector<Cell>{Cell::text("utf8mb4"), Cell::text("utf8mb4"),
                                 Cell::text("utf8mb4"), Cell::text("\xF0\x9F\x98\x80")}));
}

TEST(MysqlConnect, TlsWheneverTheServerOffersIt) {
    LiveConnectionPtr connection = open_mysql_or_fail(mysql_record());
    ASSERT_TRUE(connection);
    ResultSet offered = exec(*connection, "SELECT @@have_ssl");
    ResultSet cipher = exec(*connection, "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    ASSERT_EQ(offered.rows.size(), 1u);
    ASSERT_EQ(cipher.rows.size(), 1u);
    // A server without TLS is still reached, in clear.
    bool server_has_tls = offered.rows[0][0] == Cell::text("YES");
    // The comparison works in both directions: a cipher must be in use if the server has TLS, and
    // none may be reported if it has not. Column 1 of the status row is the value, column 0 the
    // variable's name.
    EXPECT_EQ(cipher.rows[0][1] != Cell::text(""), server_has_tls);
}

// ---- Catalogue ----

std::string describe(const Column& c) {
    // Gives lines such as `id int(11) class 0 not-null pk`. The type class is printed as its
    // number, so reordering that enum changes the strings expected below.
    std::string text =
        c.name + " " + c.data_type + " class " + std::to_string(static_cast<int>(c.type_class));
    text += c.not_null ? " not-null" : "";
    text += c.primary_key ? " pk" : "";
    // A column without a default adds nothing, while one whose default is the text NULL adds
    // `default NULL`; the two cases stay distinguishable.
    text += c.default_value ? " default " + *c.default_value : "";
    return text;
}

// Columns are printed in the order the index holds them, as in `PRIMARY unique (position, album)`,
// so a wrong key order shows up as a different string.
std::string describe(const Index& index) {
    std::string text = index.name + (index.unique ? " unique (" : " (");
    for (std::size_t i = 0; i < index.columns.size(); ++i) {
        text += (i ? ", " : "") + index.columns[i];
    }
    return text + ")";
}

std::string describe(const ForeignKey& key) {
    return key.column + " -> " + key.referenced_table + "." + key.referenced_column;
}

// Turns a list into strings so that one comparison checks its length, order and content, and a
// failure prints readable text. Ordinary name lookup sees just the describe overloads declared
// above this template, so a new one belongs there too.
template <class T>
std::vector<std::string> describe_all(const std::vector<T>& items) {
    std::vector<std::string> out;
    for (const T& item : items) {
        out.push_back(describe(item));
    }
    return out;
}

using MysqlCatalog = MysqlTest;

TEST_F(MysqlCatalog, TablesViewsKeysAndIndexes) {
    exec(db(),
         "CREATE TABLE artist (id INT PRIMARY KEY, name VARCHAR(100) NOT NULL DEFAULT 'x', "
         "UNIQUE KEY uq_name (name))");
    // Key order differs from column order on purpose.
    exec(db(),
         "CREATE TABLE track (album INT NOT NULL, position INT NOT NULL, artist_id INT, "
         "price DECIMAL(10,2), PRIMARY KEY (position, album), KEY ix_artist (artist_id), "
         "CONSTRAINT fk_artist FOREIGN KEY (artist_id) REFERENCES artist (id))");
    // Inside backticks a doubled backtick stands for one, so the table is called odd`name.
    exec(db(), "CREATE TABLE `odd``name` (v INT)");
    exec(db(), "CREATE VIEW track_view AS SELECT album, position FROM track");
    exec(db(), "INSERT INTO artist VALUES (1, 'a'), (2, 'b')");
    exec(db(), "INSERT INTO track VALUES (1, 1, 1, 1.00), (1, 2, 1, 2.00), (2, 1, 2, 3.50)");
    exec(db(), "INSERT INTO `odd``name` VALUES (1)");

    Outcome<Catalog> loaded = db().load_catalog();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    const Catalog& catalog = loaded.value();
    ASSERT_EQ(catalog.schemas.size(), 1u);
    EXPECT_EQ(catalog.schemas[0].name, mysql_record().database);
    const std::vector<Relation>& relations = catalog.schemas[0].relations;
    // The checks below go by position and so rely on name order, with tables and views mixed:
    // artist, odd`name, track, track_view.
    ASSERT_EQ(relations.size(), 4u);

    const Relation& artist = relations[0];
    EXPECT_EQ(artist.name, "artist");
    EXPECT_FALSE(artist.is_view);
    EXPECT_EQ(artist.row_count, std::optional<std::uint64_t>(2));
    // The default of name keeps its SQL quotes, because the catalogue holds an expression and not
    // a bare value. The key column id has no default at all.
    EXPECT_EQ(describe_all(artist.columns),
              (std::vector<std::string>{"id int(11) class 0 not-null pk",
                                        "name varchar(100) class 2 not-null default 'x'"}));
    EXPECT_EQ(describe_all(artist.indexes),
              (std::vector<std::string>{"PRIMARY unique (id)", "uq_name unique (name)"}));
    EXPECT_TRUE(artist.foreign_keys.empty());

    // A backtick in the name is doubled in the count query.
    EXPECT_EQ(relations[1].name, "odd`name");
    EXPECT_EQ(relations[1].row_count, std::optional<std::uint64_t>(1));

    const Relation& track = relations[2];
    EXPECT_EQ(track.name, "track");
    EXPECT_EQ(track.row_count, std::optional<std::uint64_t>(3));
    // Columns come in table order, album first, and both are marked as key columns. The nullable
    // ones have an explicit NULL default although the CREATE statement gave none.
    EXPECT_EQ(
        describe_all(track.columns),
        (std::vector<std::string>{
            "album int(11) class 0 not-null pk", "position int(11) class 0 not-null pk",
            "artist_id int(11) class 0 default NULL", "price decimal(10,2) class 6 default NULL"}));
    // Here the primary key shows its own order, position before album. The indexes are sorted by
    // name without regard to case, which puts ix_artist ahead of PRIMARY.
    EXPECT_EQ(
        describe_all(track.indexes),
        (std::vector<std::string>{"ix_artist (artist_id)", "PRIMARY unique (position, album)"}));
    EXPECT_EQ(describe_all(track.foreign_keys),
              (std::vector<std::string>{"artist_id -> artist.id"}));

    const Relation& view = relations[3];
    EXPECT_EQ(view.name, "track_view");
    EXPECT_TRUE(view.is_view);
    // No value means not counted, which is different from a count of zero.
    EXPECT_EQ(view.row_count, std::nullopt);
    // The view's columns keep the not-null mark of the table beneath but lose the key mark.
    EXPECT_EQ(describe_all(view.columns),
              (std::vector<std::string>{"album int(11) class 0 not-null",
                                        "position int(11) class 0 not-null"}));
    EXPECT_TRUE(view.indexes.empty());
}

TEST_F(MysqlCatalog, LongDefaultExpressionIsReadWhole) {
    // The expected text is 602 characters long, the 600 letters plus two quotes. A reader that
    // cuts the value at a smaller fixed buffer would fail the comparison.
    std::string long_default(600, 'd');
    exec(db(), "CREATE TABLE t (v VARCHAR(1000) DEFAULT '" + long_default + "')");
    Outcome<Catalog> loaded = db().load_catalog();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_EQ(loaded.value().schemas[0].relations.size(), 1u);
    const Column& column = loaded.value().schemas[0].relations[0].columns.at(0);
    EXPECT_EQ(column.default_value, "'" + long_default + "'");
}

TEST_F(MysqlCatalog, UnreadableViewLeavesNoCountButTheLoadSucceeds) {
    // A view over a table that has gone: listing it works, counting would fail, and views are
    // never counted anyway; the table next to it is still counted.
    exec(db(), "CREATE TABLE base (v INT)");
    exec(db(), "CREATE TABLE kept (v INT)");
    exec(db(), "CREATE VIEW broken AS SELECT v FROM base");
    exec(db(), "DROP TABLE base");
    Outcome<Catalog> loaded = db().load_catalog();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    const std::vector<Relation>& relations = loaded.value().schemas[0].relations;
    ASSERT_EQ(relations.size(), 2u);
    EXPECT_EQ(relations[0].name, "broken");
    EXPECT_EQ(relations[0].row_count, std::nullopt);
    // An empty table has a count of 0, so the missing count of the view before it cannot be
    // mistaken for an empty relation.
    EXPECT_EQ(relations[1].row_count, std::optional<std::uint64_t>(0));
}

// ---- Values ----

using MysqlValues = MysqlTest;

TEST_F(MysqlValues, ServerValuesBecomeCellsByColumnType) {
    struct Case {
        std::string type;
        std::string literal;
        Cell expected;
    };
    // Integers become integer cells as long as a signed 64-bit value holds them;
    // 9223372036854775808 is one above that range and stays text. Decimals stay text to keep their
    // scale, so 3.5 in DECIMAL(10,2) reads 3.50. For the byte types the content decides: plain
    // ASCII in a BLOB is text, while C3 28 is not valid UTF-8 and becomes a binary cell that
    // records the length, 2. BIT(8) arrives as a raw byte, and 01000001 is the letter A. The
    // 20000-character text has to be cut just as limit_text cuts it.
    const std::vector<Case> cases = {
        {"INT", "-42", Cell::integer(-42)},
        {"BIGINT", "-9223372036854775808", Cell::integer(INT64_MIN)},
        {"BIGINT UNSIGNED", "18446744073709551615", Cell::text("18446744073709551615")},
        {"BIGINT UNSIGNED", "9223372036854775808", Cell::text("9223372036854775808")},
        {"TINYINT(1)", "TRUE", Cell::integer(1)},
        {"SMALLINT", "-32768", Cell::integer(-32768)},
        {"MEDIUMINT", "8388607", Cell::integer(8388607)},
        {"YEAR", "2024", Cell::integer(2024)},
        {"DECIMAL(10,2)", "3.5", Cell::text("3.50")},
        {"FLOAT", "1.5", Cell::real(1.5)},
        {"DOUBLE", "0.1", Cell::real(0.1)},
        {"DOUBLE", "-2.5e-300", Cell::real(-2.5e-300)},
        {"DATE", "'2024-02-29'", Cell::text("2024-02-29")},
        {"DATETIME(3)", "'2024-02-29 13:14:15.123'", Cell::text("2024-02-29 13:14:15.123")},
        {"TIMESTAMP", "'2024-02-29 13:14:15'", Cell::text("2024-02-29 13:14:15")},
        {"TIME", "'-01:02:03'", Cell::text("-01:02:03")},
        {"BIT(8)", "b'01000001'", Cell::text("A")},
        {"JSON", "'{\"a\": [1, 2]}'", Cell::text("{\"a\": [1, 2]}")},
        {"ENUM('red','green')", "'green'", Cell::text("green")},
        {"VARCHAR(10)", "'Gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x98\x80'",
         Cell::text("Gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x98\x80")},
        {"BLOB", "X'FFD8FFE000104A46494600'", Cell::binary(11)},
        {"BLOB", "'plain ascii'", Cell::text("plain ascii")},
        {"VARBINARY(4)", "X'C328'", Cell::binary(2)},
        {"INT", "NULL", Cell::null()},
        {"TEXT", "REPEAT('a', 20000)", Cell::text(limit_text(std::string(20000, 'a')))},
    };
    std::string create = "CREATE TABLE vals (";
    std::string insert = "INSERT INTO vals VALUES (";
    // Every case gets a column of its own in a single row: c0 INT, c1 BIGINT and so on. The index
    // therefore links a case to its column name and its cell.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        create += (i ? ", c" : "c") + std::to_string(i) + " " + cases[i].type;
        insert += (i ? ", " : "") + cases[i].literal;
    }
    exec(db(), create + ")");
    exec(db(), insert + ")");

    ResultSet result = exec(db(), "SELECT * FROM vals");
    EXPECT_TRUE(result.returns_rows);
    EXPECT_FALSE(result.truncated);
    // A statement that returns rows has no affected count, not even zero.
    EXPECT_EQ(result.affected_rows, std::nullopt);
    ASSERT_EQ(result.columns.size(), cases.size());
    ASSERT_EQ(result.rows.size(), 1u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(result.columns[i], "c" + std::to_string(i));
        EXPECT_EQ(result.rows[0][i], cases[i].expected)
            << cases[i].type << " " << cases[i].literal << " gave " << cell_text(result.rows[0][i]);
    }
}

// ---- Running statements ----

using MysqlRun = MysqlTest;

// Builds a result of a chosen width without creating a table, as seq_1_to_N is a virtual table of
// MariaDB's Sequence engine. wide_select(3, 10) gives `SELECT seq, seq AS c1, seq AS c2 FROM
// seq_1_to_10`; the loop starts at 1 because the first column is already there.
std::string wide_select(int columns, int rows) {
    std::string sql = "SELECT seq";
    for (int i = 1; i < columns; ++i) {
        sql += ", seq AS c" + std::to_string(i);
    }
    return sql + " FROM seq_1_to_" + std::to_string(rows);
}

TEST_F(MysqlRun, RowCapAndBudgetsLeaveTheConnectionReady) {
    struct Case {
        std::string sql;
        std::size_t rows;
        bool truncated;
    };
    // The row cap is 1000: exactly 1000 rows are a complete result, and the 1001st is what sets
    // the truncated flag. The wide query meets the other limit first, since 500 rows of 200 cells
    // make 100000.
    const Case cases[] = {
        {"SELECT seq FROM seq_1_to_1000", 1000, false},
        {"SELECT seq FROM seq_1_to_1001", 1000, true},
        {"SELECT seq FROM seq_1_to_50000", 1000, true},
        // 500 rows of 200 cells reach the cell budget exactly; the 501st is dropped.
        {wide_select(200, 800), 500, true},
        // A read outside a transaction is stopped at the cap; a failure the server met before
        // the kill took effect is reported in place of the rows.
        {"SELECT seq FROM seq_1_to_3000 WHERE seq < IF(seq = 2000, (SELECT 1 UNION SELECT 2), "
         "9999)",
         1000, true},
    };
    for (const Case& c : cases) {
        Outcome<ResultSet> outcome = db().run_statement(c.sql);
        // The query with the failing subquery may end either way, depending on whether the stop or
        // the error at row 2000 comes first. An error is checked here; a capped result goes
        // through the same checks as the other cases.
        if (!outcome.ok() && c.sql.find("UNION") != std::string::npos) {
            // rfind with position 0 can match at the very start and nowhere else, so this is a
            // prefix test.
            EXPECT_EQ(outcome.error().rfind(
                          "The statement failed after its first 1000 rows: ERROR 1242", 0),
                      0u)
                << outcome.error();
            // The continue skips the follow-up query at the end of the loop, so the connection is
            // tried here as well.
            EXPECT_EQ(exec(db(), "SELECT 7").rows.at(0).at(0), Cell::integer(7));
            continue;
        }
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        const ResultSet& result = outcome.value();
        EXPECT_TRUE(result.returns_rows);
        EXPECT_EQ(result.rows.size(), c.rows) << c.sql.substr(0, 60);
        EXPECT_EQ(result.truncated, c.truncated) << c.sql.substr(0, 60);
        ASSERT_FALSE(result.rows.empty());
        EXPECT_EQ(result.rows.front().front(), Cell::integer(1));
        // seq counts up from 1, so the last value equals the number of rows kept. This shows that
        // the rows are the first ones and that the cut falls at the right place.
        EXPECT_EQ(result.rows.back().front(), Cell::integer(static_cast<int64_t>(c.rows)));
        // If rows of the stopped query were still waiting on the connection, this statement would
        // fail or read them as its own.
        ResultSet next = exec(db(), "SELECT 7");
        ASSERT_EQ(next.rows.size(), 1u) << "after " << c.sql.substr(0, 60);
        EXPECT_EQ(next.rows[0][0], Cell::integer(7));
    }
}

TEST_F(MysqlRun, CatalogueAfterATruncatedResult) {
    exec(db(), "CREATE TABLE t (v INT)");
    Outcome<ResultSet> truncated = db().run_statement("SELECT seq FROM seq_1_to_5000");
    ASSERT_TRUE(truncated.ok()) << truncated.error();
    // Loading the catalogue on the same connection needs the 4000 unread rows out of the way
    // first.
    Outcome<Catalog> catalog = db().load_catalog();
    ASSERT_TRUE(catalog.ok()) << catalog.error();
    EXPECT_EQ(catalog.value().schemas[0].relations.size(), 1u);
}

TEST_F(MysqlRun, DataChangeFailingAfterTheCapIsAnError) {
    exec(db(), "CREATE TABLE parent (id INT PRIMARY KEY)");
    exec(db(), "INSERT INTO parent SELECT seq FROM seq_1_to_3000");
    exec(db(),
         "CREATE TABLE child (parent_id INT, FOREIGN KEY (parent_id) REFERENCES parent (id))");
    // One child pointing at 2500 blocks the delete far beyond the cap of 1000. Ids 1 to 2499 go
    // first, so the error arrives when the visible rows have long been collected, and a client
    // that stopped reading at the cap would report success.
    exec(db(), "INSERT INTO child VALUES (2500)");
    // The server streams 2499 deleted rows, then fails and rolls the whole statement back.
    Outcome<ResultSet> outcome = db().run_statement("DELETE FROM parent ORDER BY id RETURNING id");
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().rfind("The statement failed after its first 1000 rows: "
                                    "ERROR 1451 (23000): Cannot delete or",
                                    0),
              0u)
        << outcome.error();
    // All 3000 parents are back, which confirms that the rows already streamed were not really
    // deleted.
    ResultSet count = exec(db(), "SELECT COUNT(*) FROM parent");
    EXPECT_EQ(count.rows.at(0).at(0), Cell::integer(3000));

    // Without the child the same delete succeeds. The result shows 1000 rows and is marked as
    // truncated, yet the count drops to 0: the cap limits what is displayed, and a data change
    // must not be stopped there as a plain read is.
    exec(db(), "DELETE FROM child");
    ResultSet deleted = exec(db(), "DELETE FROM parent ORDER BY id RETURNING id");
    EXPECT_TRUE(deleted.truncated);
    EXPECT_EQ(deleted.rows.size(), 1000u);
    count = exec(db(), "SELECT COUNT(*) FROM parent");
    EXPECT_EQ(count.rows.at(0).at(0), Cell::integer(0));
}

TEST_F(MysqlRun, StatementsWithoutRowsReportAffectedRows) {
    ResultSet created = exec(db(), "CREATE TABLE n (v INT)");
    EXPECT_FALSE(created.returns_rows);
    // A statement without rows has a count even when it is zero; no value is kept for results that
    // do have rows.
    EXPECT_EQ(created.affected_rows, std::optional<std::int64_t>(0));
    EXPECT_TRUE(created.columns.empty());

    ResultSet inserted = exec(db(), "  INSERT INTO n VALUES (1), (2), (3)\n");
    EXPECT_FALSE(inserted.returns_rows);
    EXPECT_EQ(inserted.affected_rows, std::optional<std::int64_t>(3));

    ResultSet updated = exec(db(), "UPDATE n SET v = v + 10 WHERE v > 1");
    // Of 1, 2 and 3 just two values are above 1, so the count covers the rows changed and not the
    // whole table.
    EXPECT_EQ(updated.affected_rows, std::optional<std::int64_t>(2));

    // Empty results still have columns: a query, not a statement.
    ResultSet none = exec(db(), "SELECT v FROM n WHERE v < 0");
    EXPECT_TRUE(none.returns_rows);
    EXPECT_EQ(none.columns, std::vector<std::string>{"v"});
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(none.affected_rows, std::nullopt);
}

TEST_F(MysqlRun, WhiteSpaceIsTrimmedAndNothingLeftIsTheEmptyResult) {
    ResultSet empty = exec(db(), " \n\t\xE3\x80\x80 ");
    EXPECT_TRUE(empty.columns.empty());
    EXPECT_TRUE(empty.rows.empty());
    // Nothing was run, so there is no count here, in contrast to the 0 that CREATE TABLE reports.
    EXPECT_EQ(empty.affected_rows, std::nullopt);
    EXPECT_EQ(empty.elapsed_ms, 0.0);
    EXPECT_FALSE(empty.returns_rows);
    EXPECT_FALSE(empty.truncated);

    // An ideographic space is no SQL white space: the server would reject it.
    ResultSet trimmed = exec(db(), "\xE3\x80\x80SELECT 5\xC2\xA0");
    // The text also ended in a no-break space, so trimming has to handle multi-byte white space at
    // both ends.
    ASSERT_EQ(trimmed.rows.size(), 1u);
    EXPECT_EQ(trimmed.rows[0][0], Cell::integer(5));
}

TEST_F(MysqlRun, ErrorsAreServerMessagesAndTheConnectionStaysUsable) {
    // The semicolons sit inside BEGIN and END, so the server takes the whole text as one statement
    // even though multi-statement texts are off.
    exec(db(), "CREATE PROCEDURE two_results() BEGIN SELECT 1 AS a; SELECT 2 AS b, 3 AS c; END");
    exec(db(),
         "CREATE PROCEDURE fails_late() BEGIN SELECT 1 AS a; SIGNAL SQLSTATE '45000' SET "
         "MESSAGE_TEXT = 'late failure'; END");
    struct Case {
        std::string sql;
        // Just the start of the message, for the table name in the 1146 error is preceded by a
        // database name that this test leaves open.
        std::string error_start;  // empty: succeeds
    };
    const Case cases[] = {
        // Multi-statement texts are not enabled: the server sees one statement.
        {"SELECT 1; SELECT 2", "ERROR 1064 (42000): You have an error in your SQL syntax"},
        {"SELECT * FROM missing", "ERROR 1146 (42S02): Table '"},
        // The error arrives after four rows have been sent.
        {"SELECT seq FROM seq_1_to_10 WHERE seq < IF(seq = 5, (SELECT 1 UNION SELECT 2), 9)",
         "ERROR 1242 (21000): Subquery returns more than 1 row"},
        // Several results: only the first is shown, the rest is read and dropped.
        {"CALL two_results()", ""},
        // ... but a procedure that fails after its first result has failed.
        {"CALL fails_late()", "ERROR 1644 (45000): late failure"},
    };
    for (const Case& c : cases) {
        Outcome<ResultSet> outcome = db().run_statement(c.sql);
        if (c.error_start.empty()) {
            ASSERT_TRUE(outcome.ok()) << c.sql << ": " << outcome.error();
            // Column a belongs to the first result of the procedure; the second has b and c, so
            // showing the wrong one would be noticed.
            EXPECT_EQ(outcome.value().columns, std::vector<std::string>{"a"});
            ASSERT_EQ(outcome.value().rows.size(), 1u);
            EXPECT_EQ(outcome.value().rows[0][0], Cell::integer(1));
        } else {
            ASSERT_FALSE(outcome.ok()) << c.sql;
            EXPECT_EQ(outcome.error().substr(0, c.error_start.size()), c.error_start)
                << c.sql << ": " << outcome.error();
        }
        // This follows successes and failures alike. A second result or an error left unread would
        // make the next statement fail.
        ResultSet next = exec(db(), "SELECT 8");
        ASSERT_EQ(next.rows.size(), 1u) << "after " << c.sql;
        EXPECT_EQ(next.rows[0][0], Cell::integer(8));
    }
}

// The client never hands local files to the server, whoever asks for them.
TEST_F(MysqlRun, LocalInfileIsRefused) {
    exec(db(), "CREATE TABLE loaded (line TEXT)");
    Outcome<ResultSet> outcome =
        db().run_statement("LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE loaded");
    EXPECT_FALSE(outcome.ok());
    // An error alone does not rule out that some lines were stored before it, so the table is
    // counted too.
    ResultSet count = exec(db(), "SELECT COUNT(*) FROM loaded");
    ASSERT_EQ(count.rows.size(), 1u);
    EXPECT_EQ(count.rows[0][0], Cell::integer(0));
}

}  // namespace
}  // namespace db::test
