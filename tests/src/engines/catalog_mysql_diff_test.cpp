// The whole-database catalogue queries against the per-relation ones on MariaDB, on a schema
// with most of what it can hold, as the owner and as a user with partial privileges; then the
// row counts, which must never run inside the user's transaction and stop at a time limit.
#include <gtest/gtest.h>
#include <mysql.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "catalog_lines.h"
#include "engines/engine_mysql.h"
#include "engines/mysql_catalog.h"
#include "engines/mysql_handle.h"
#include "mysql_test_server.h"
#include "per_relation_catalog.h"

namespace db::test {
namespace {

// The catalogue loaders take a bare MYSQL handle, so this connects without a LiveConnection. On
// failure it records the error and returns an empty handle; EXPECT does not stop the test, so the
// caller must check the handle before using it.
MysqlHandle raw_connect(const ConnectionRecord& record) {
    Outcome<MysqlHandle> handle = connect_mysql(mysql_options_for(record));
    EXPECT_TRUE(handle.ok()) << handle.error();
    return handle ? std::move(handle).value() : MysqlHandle{};
}

// The server's root over the local socket: only it may grant. Null where that login is refused.
LiveConnectionPtr open_root() {
    if (mysql_socket_path().empty()) {
        return nullptr;
    }
    ConnectionRecord root = mysql_record();
    // The MySQL client library takes the host name "localhost" to mean the Unix socket and then
    // ignores the port. The password is left empty, so this login works only where the server lets
    // root in over the socket without one.
    root.host = "localhost";
    root.port = 0;
    root.user = "root";
    root.password.clear();
    Outcome<LiveConnectionPtr> opened = open_mysql(root);
    return opened ? std::move(opened).value() : nullptr;
}

// The result is "Pw-" and 20 lowercase letters, 23 characters in all. None of them needs escaping,
// so the password can be pasted between single quotes in CREATE USER.
std::string random_password() {
    std::random_device device;
    std::string password = "Pw-";
    for (int i = 0; i < 20; ++i) {
        password.push_back(static_cast<char>('a' + device() % 26));
    }
    return password;
}

class MysqlCatalogDiff : public MysqlTest {};

// The statements run in this order: referenced tables come before the tables that point to them,
// and rows for customer and region_item before those for orders. The inserted rows fix the counts
// expected below. Two tables differ only in case, which needs a server that treats table names as
// case-sensitive. A doubled backtick inside a quoted name stands for one. Literals are split after
// \x9F because a hex escape takes in every hex digit that follows, and the "e" would be one.
const std::vector<std::string> k_rich_schema = {
    "CREATE TABLE customer (id INT AUTO_INCREMENT PRIMARY KEY, email VARCHAR(80) NOT NULL "
    "UNIQUE, score DECIMAL(10,2) DEFAULT 0, active TINYINT(1), bio TEXT, born DATE, "
    "FULLTEXT KEY bio_text (bio))",
    // A composite primary key; multi-column and self-referencing foreign keys; a prefix index.
    "CREATE TABLE region_item (sku VARCHAR(20), region INT, qty INT UNSIGNED, PRIMARY KEY (sku, "
    "region))",
    "CREATE TABLE orders (id BIGINT PRIMARY KEY, sku VARCHAR(20), region INT, parent BIGINT, "
    "customer_id INT, note VARCHAR(300) DEFAULT (CONCAT('a long default expression that goes "
    "on past the width of most buffers, to be sure that nothing along the way cuts it short, "
    "and then some more words, and more, until it is well past two hundred and fifty six "
    "bytes: ', 'done')), total DECIMAL(12,2) AS (qty_x * 2) VIRTUAL, qty_x INT, FOREIGN KEY "
    "(sku, region) REFERENCES region_item (sku, region), FOREIGN KEY (parent) REFERENCES "
    "orders (id), CONSTRAINT to_customer FOREIGN KEY (customer_id) REFERENCES customer (id), "
    "KEY note_prefix (note(10)), KEY region_parent (region, parent DESC))",
    "CREATE VIEW order_view AS SELECT id, sku FROM orders",
    "CREATE TABLE events (id INT, at DATE, PRIMARY KEY (id, at)) PARTITION BY RANGE "
    "(YEAR(at)) (PARTITION p2024 VALUES LESS THAN (2025), PARTITION pmax VALUES LESS THAN "
    "MAXVALUE)",
    "CREATE SEQUENCE ticket_seq",
    // Quoted, mixed-case and non-ASCII names, a name differing only by case, a dropped column.
    "CREATE TABLE `Mixed ``Table``` (`Gr\xC3\xB6\xC3\x9F"
    "e` INT PRIMARY KEY, camelCol TEXT, "
    "gone INT, `later col` DOUBLE)",
    "ALTER TABLE `Mixed ``Table``` DROP COLUMN gone",
    "CREATE TABLE `mixed ``table``` (id INT, `\xE6\x97\xA5\xE6\x9C\xAC` VARCHAR(5), FOREIGN KEY "
    "(id) REFERENCES `Mixed ``Table``` (`Gr\xC3\xB6\xC3\x9F"
    "e`))",
    "CREATE VIEW `View \xE2\x9C\x93` AS SELECT 1 AS one",
    "CREATE TABLE empty_one (only_column INT)",
    "CREATE TABLE secret (id INT PRIMARY KEY, pin VARCHAR(8))",
    "CREATE TABLE inbox (id INT PRIMARY KEY, body TEXT)",
    "INSERT INTO customer (email) VALUES ('a@x'), ('b@x'), ('c@x')",
    "INSERT INTO region_item VALUES ('a', 1, 5), ('b', 2, 0)",
    "INSERT INTO orders (id, sku, region, customer_id) VALUES (1, 'a', 1, 1), (2, 'b', 2, 2)",
    "INSERT INTO events VALUES (1, '2024-05-01'), (2, '2025-05-01')",
    "INSERT INTO secret VALUES (1, '1234')",
    "INSERT INTO inbox VALUES (1, 'hi'), (2, 'yo')",
};

TEST_F(MysqlCatalogDiff, WholeDatabaseQueriesAgreeWithThePerRelationOnes) {
    for (const std::string& sql : k_rich_schema) {
        exec(db(), sql);
    }
    // Agreement alone would also hold if both loaders missed the same thing, so each login names
    // lines that must be there and lines that must not.
    struct Login {
        const char* who;
        ConnectionRecord record;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Lines are compared whole, with their indentation: two spaces for a relation, four for its
    // parts. The count of 2 for events covers both partitions, as one row falls in p2024 and one
    // in pmax. Index lines carry only column names, so neither the prefix length in note(10) nor
    // the DESC on parent shows up. A foreign key over several columns gives a line per column
    // pair.
    std::vector<Login> logins = {
        {"the owner",
         mysql_record(),
         {"  table [secret] count 1", "  table [inbox] count 2", "  table [customer] count 3",
          "  view [order_view] count -", "  view [View \xE2\x9C\x93] count -",
          "  table [events] count 2", "  table [Mixed `Table`] count 0",
          "    index [PRIMARY] unique [sku] [region]", "    index [note_prefix] [note]",
          "    index [region_parent] [region] [parent]", "    fk [parent] -> [orders].[id]",
          "    fk [region] -> [region_item].[region]",
          "    fk [id] -> [Mixed `Table`].[Gr\xC3\xB6\xC3\x9F"
          "e]",
          "    column [later col] double class 1 default [NULL]"},
         {"    column [gone] int(11) class 0"}},
    };
    const std::string limited = "velm_limited";
    const std::string password = random_password();
    // A null root is allowed: the test then compares the owner's view only and says so on stderr.
    LiveConnectionPtr root = open_root();
    if (root) {
        const std::string database = mysql_record().database;
        // In MySQL and MariaDB an account is a user together with a host, so these are two
        // accounts. Which one a login gets depends on whether it comes over TCP or the socket, so
        // both need the same password and grants.
        for (const std::string host : {"%", "localhost"}) {
            const std::string user = "'" + limited + "'@'" + host + "'";
            // Accounts belong to the server, not to the test database. A run that stopped at an
            // ASSERT below never reached the final DROP USER, and CREATE USER would fail on what
            // it left behind.
            exec(*root, "DROP USER IF EXISTS " + user);
            exec(*root, "CREATE USER " + user + " IDENTIFIED BY '" + password + "'");
            // Table names that need quoting carry their own backticks here, since the GRANT quotes
            // only the database name. The table secret is granted nothing.
            for (const char* table :
                 {"customer", "region_item", "orders", "order_view", "events", "`Mixed ``Table```",
                  "`mixed ``table```", "`View \xE2\x9C\x93`"}) {
                exec(*root,
                     std::string("GRANT SELECT ON `") + database + "`." + table + " TO " + user);
            }
            // INSERT without SELECT makes inbox visible but not countable, hence the "count -"
            // expected for this user. On empty_one the privilege covers a single column.
            exec(*root, "GRANT INSERT ON `" + database + "`.inbox TO " + user);
            exec(*root, "GRANT SELECT (only_column) ON `" + database + "`.empty_one TO " + user);
        }
        ConnectionRecord record = mysql_record();
        record.user = limited;
        record.password = password;
        // The table secret is listed as absent in two forms because has_line matches whole lines:
        // it must not appear with a count, nor without one.
        logins.push_back({"a user with partial privileges",
                          record,
                          {"  table [inbox] count -", "  table [customer] count 3"},
                          {"  table [secret] count 1", "  table [secret] count -"}});
    } else {
        std::fprintf(stderr,
                     "no root login on the local socket: the partial-privilege login is "
                     "not compared\n");
    }
    for (const Login& login : logins) {
        SCOPED_TRACE(login.who);
        MysqlHandle handle = raw_connect(login.record);
        ASSERT_TRUE(handle);
        // Both loaders run on the same handle, so they see the database with the same privileges
        // and session settings.
        Outcome<Catalog> reference = reference::load_mysql_catalog_per_relation(handle.get());
        ASSERT_TRUE(reference.ok()) << reference.error();
        Outcome<Catalog> bulk = load_mysql_catalog(handle.get());
        ASSERT_TRUE(bulk.ok()) << bulk.error();
        const std::vector<std::string> expected = catalog_lines(reference.value());
        const std::vector<std::string> actual = catalog_lines(bulk.value());
        // first_difference returns an empty string when the catalogues agree; otherwise the
        // failure message shows the first line where they part.
        EXPECT_EQ(first_difference(expected, actual), "");
        for (const std::string& line : login.present) {
            EXPECT_TRUE(has_line(actual, line)) << "missing: " << line;
        }
        for (const std::string& line : login.absent) {
            EXPECT_FALSE(has_line(actual, line)) << "unexpected: " << line;
        }
    }
    if (root) {
        exec(*root, "DROP USER IF EXISTS '" + limited + "'@'%', '" + limited + "'@'localhost'");
    }
}

class MysqlRowCounts : public MysqlTest {};

// Looks only in the first schema of the catalogue. A missing table and an uncounted one both give
// nullopt, but the missing table also fails the EXPECT, so a test that expects nullopt still needs
// the table to be listed.
std::optional<std::uint64_t> count_in(const Catalog& catalog, const std::string& table) {
    const Relation* relation =
        catalog.schemas.empty() ? nullptr : catalog.find(catalog.schemas[0].name, table);
    EXPECT_TRUE(relation) << table;
    return relation ? relation->row_count : std::nullopt;
}

// A count inside the transaction, or one that would open it, holds its table's metadata lock
// until COMMIT and blocks other sessions' DDL on that table.
TEST_F(MysqlRowCounts, InsideTheUsersTransactionNothingIsCountedAndOthersDdlGoesOn) {
    struct Case {
        const char* open;
        const char* close;
    };
    // The second case has no BEGIN: with autocommit off, the first statement that touches a table
    // opens the transaction. Setting autocommit back to 1 commits it, so both closers make the
    // insert visible.
    const Case cases[] = {{"BEGIN", "COMMIT"}, {"SET autocommit = 0", "SET autocommit = 1"}};
    LiveConnectionPtr other = open_mysql_or_fail(mysql_record());
    ASSERT_TRUE(other);
    // This timeout, in seconds, also covers waits for metadata locks, and its default is very
    // long. With 3, a blocked ALTER fails the test instead of hanging it.
    exec(*other, "SET SESSION lock_wait_timeout = 3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        // The second round finds the tables of the first one, so they are dropped before being
        // created anew.
        for (const char* sql :
             {"DROP TABLE IF EXISTS tx_kept, tx_untouched, tx_new", "CREATE TABLE tx_kept (x INT)",
              "INSERT INTO tx_kept VALUES (1), (2), (3)", "CREATE TABLE tx_untouched (x INT)"}) {
            exec(db(), sql);
        }
        // This load, outside the transaction, gives the connection the counts it must fall back on
        // later: 3 for tx_kept and 0 for tx_untouched. Without it there would be no last count to
        // keep.
        ASSERT_TRUE(db().load_catalog().ok());

        exec(db(), c.open);
        exec(db(), "INSERT INTO tx_kept VALUES (4)");
        // The other session creates this table because DDL on db() would implicitly commit the
        // transaction under test.
        exec(*other, "CREATE TABLE tx_new (x INT)");
        Outcome<Catalog> inside = db().load_catalog();
        ASSERT_TRUE(inside.ok()) << inside.error();
        EXPECT_EQ(count_in(inside.value(), "tx_kept"), 3u) << "the count of the last load stays";
        EXPECT_EQ(count_in(inside.value(), "tx_untouched"), 0u);
        // No earlier load saw tx_new, so it is listed without a count.
        EXPECT_EQ(count_in(inside.value(), "tx_new"), std::nullopt);
        // ALTER needs an exclusive metadata lock on tx_untouched. The user's transaction has
        // written only to tx_kept, so the ALTER could be blocked only by a lock that the reload
        // left behind.
        Outcome<ResultSet> altered =
            other->run_statement("ALTER TABLE tx_untouched ADD COLUMN y INT");
        EXPECT_TRUE(altered.ok()) << altered.error();

        exec(db(), c.close);
        Outcome<Catalog> after = db().load_catalog();
        ASSERT_TRUE(after.ok()) << after.error();
        // The three first rows and the one inserted in the transaction, now counted afresh.
        EXPECT_EQ(count_in(after.value(), "tx_kept"), 4u);
        EXPECT_EQ(count_in(after.value(), "tx_new"), 0u);
    }
}

TEST_F(MysqlRowCounts, ACountThatCannotFinishInTimeIsLeftOut) {
    exec(db(), "CREATE TABLE slow_to_count (x INT)");
    exec(db(), "INSERT INTO slow_to_count VALUES (1)");
    exec(db(), "CREATE TABLE quick_to_count (x INT)");
    exec(db(), "INSERT INTO quick_to_count VALUES (1), (2)");
    LiveConnectionPtr holder = open_mysql_or_fail(mysql_record());
    ASSERT_TRUE(holder);
    // The holder's lock makes the count wait; the server drops the idle holder after 20 s, so a
    // load without a time limit of its own would wait that long and then count.
    exec(*holder, "SET SESSION wait_timeout = 20");
    // A WRITE lock keeps other sessions from even reading the table, so the count has to wait for
    // it.
    exec(*holder, "LOCK TABLES slow_to_count WRITE");

    Outcome<Catalog> loaded = db().load_catalog();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    // The count that ran out of time costs only its own number: the load succeeds, the table is
    // still listed, and the other table is counted.
    EXPECT_EQ(count_in(loaded.value(), "slow_to_count"), std::nullopt);
    EXPECT_EQ(count_in(loaded.value(), "quick_to_count"), 2u);
    exec(*holder, "UNLOCK TABLES");
}

}  // namespace
}  // namespace db::test
