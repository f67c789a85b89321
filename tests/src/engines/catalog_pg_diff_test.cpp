// The whole-database catalogue queries against the per-relation ones on a schema with most of
// what PostgreSQL can hold, as the owner and as a role with partial privileges: both must give
// the same catalogue, field by field, in order.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <string>
#include <vector>

#include "catalog_lines.h"
#include "engines/pg_catalog.h"
#include "engines/pg_handles.h"
#include "per_relation_catalog.h"
#include "pg_raw_connect.h"
#include "pg_test_server.h"

namespace db::test {
namespace {

// EXPECT only records a failed login, and the connection is returned either way, so the caller
// must check PQstatus itself before using it.
PgConnPtr raw_connect(const ConnectionRecord& record) {
    PgConnPtr conn = pg_raw_connect(record);
    EXPECT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    return conn;
}

// The schema is built once for the whole suite. Tests here should only read it, since a change
// made by one would be seen by the next.
class PgCatalogDiff : public PgTest {
  protected:
    // This static method hides the one in PgTest, and GoogleTest calls only the version found on
    // the fixture class. The base setup therefore has to be called by hand, before the first
    // connection is opened.
    static void SetUpTestSuite() {
        PgTest::SetUpTestSuite();
        LiveConnectionPtr live = open_pg_or_fail(pg_record());
        ASSERT_TRUE(live);
        // The role name goes unquoted into the GRANT and REVOKE statements, so it must be a plain
        // identifier that PostgreSQL's folding to lowercase leaves unchanged.
        const std::string nopw = pg_nopw_record().user;
        // Inside a quoted identifier a doubled quote stands for one, so the schema is named Odd
        // "Quoted" Schéma. The literal need not be split after \xA9 because "m" is no hex digit;
        // in the column name below, the "e" after \x9F would be read as part of the escape.
        const std::string odd = "\"Odd \"\"Quoted\"\" Sch\xC3\xA9ma\"";
        // The order matters. Types and referenced tables come before the tables that use them.
        // GRANT ON ALL TABLES covers only tables that exist at that moment, so it follows the last
        // CREATE. The REVOKE then takes three tables out again, and the narrower grants come after
        // it because REVOKE ALL on a table removes column privileges as well.
        for (const std::string& sql : std::vector<std::string>{
                 "CREATE SCHEMA shop",
                 "CREATE SCHEMA " + odd,
                 "CREATE TYPE shop.mood AS ENUM ('calm', 'busy')",
                 "CREATE DOMAIN shop.positive AS int CHECK (VALUE > 0)",
                 // The same table name in two schemas, a composite primary key in one.
                 "CREATE TABLE public.items (id int PRIMARY KEY, name text NOT NULL DEFAULT "
                 "'unnamed', price numeric(10,2), added timestamptz DEFAULT now(), tags text[], "
                 "mood shop.mood, qty shop.positive)",
                 "CREATE TABLE shop.items (sku varchar(20), region int, qty int CHECK (qty >= 0), "
                 "PRIMARY KEY (sku, region))",
                 // Multi-column, cross-schema and self-referencing foreign keys; expression,
                 // mixed, partial and covering indexes.
                 "CREATE TABLE shop.orders (id bigserial PRIMARY KEY, sku varchar(20), region "
                 "int, parent bigint REFERENCES shop.orders(id), item_id int REFERENCES "
                 "public.items(id) ON DELETE SET NULL, note text DEFAULT ('a long default "
                 "expression ' || repeat('x', 3) || ' that goes on past the width of most "
                 "buffers, to be sure nothing cuts it: ' || current_date::text), FOREIGN KEY "
                 "(sku, region) REFERENCES shop.items(sku, region))",
                 "CREATE INDEX orders_lower_sku ON shop.orders (lower(sku))",
                 "CREATE INDEX orders_mixed ON shop.orders (region, lower(sku), parent)",
                 "CREATE UNIQUE INDEX orders_partial ON shop.orders (item_id) WHERE item_id IS "
                 "NOT NULL",
                 "CREATE INDEX orders_cover ON shop.orders (region) INCLUDE (note)",
                 "CREATE INDEX orders_desc ON shop.orders (parent DESC, id)",
                 "CREATE VIEW shop.order_view AS SELECT id, sku FROM shop.orders",
                 "CREATE MATERIALIZED VIEW shop.order_totals AS SELECT region, count(*) AS n "
                 "FROM shop.orders GROUP BY region",
                 "CREATE INDEX order_totals_region ON shop.order_totals (region)",
                 // A partitioned table and its partitions.
                 "CREATE TABLE shop.events (id int, at date NOT NULL, what text, PRIMARY KEY "
                 "(id, at)) PARTITION BY RANGE (at)",
                 "CREATE TABLE shop.events_2024 PARTITION OF shop.events FOR VALUES FROM "
                 "('2024-01-01') TO ('2025-01-01')",
                 "CREATE TABLE shop.events_2025 PARTITION OF shop.events FOR VALUES FROM "
                 "('2025-01-01') TO ('2026-01-01')",
                 // A foreign key sharing its name with another table's primary key.
                 "CREATE TABLE shop.alpha (id int CONSTRAINT shared_name PRIMARY KEY, code int "
                 "UNIQUE)",
                 "CREATE TABLE shop.beta (ref int CONSTRAINT shared_name REFERENCES "
                 "shop.alpha(id), code int REFERENCES shop.alpha(code))",
                 "CREATE TABLE shop.empty ()",
                 // Quoted, mixed-case and non-ASCII names, a dropped column.
                 "CREATE TABLE " + odd +
                     ".\"Mixed \"\"Table\"\"\" (\"Gr\xC3\xB6\xC3\x9F"
                     "e\" int PRIMARY KEY, "
                     "\"camelCol\" text UNIQUE, gone int, \"later col\" double precision)",
                 "ALTER TABLE " + odd + ".\"Mixed \"\"Table\"\"\" DROP COLUMN gone",
                 "CREATE TABLE " + odd + ".\"mixed \"\"table\"\"\" (id int REFERENCES " + odd +
                     ".\"Mixed \"\"Table\"\"\"(\"Gr\xC3\xB6\xC3\x9F"
                     "e\"), "
                     "\"\xE6\x97\xA5\xE6\x9C\xAC\" text)",
                 "CREATE VIEW " + odd + ".\"View \xE2\x9C\x93\" AS SELECT 1 AS one",
                 // One table the role may not read at all, one it may write but not read, one
                 // where it may read a single column.
                 "CREATE TABLE shop.secret (id int PRIMARY KEY, pin text)",
                 "CREATE TABLE shop.inbox (id int PRIMARY KEY, body text)",
                 "CREATE TABLE shop.partial_grant (id int PRIMARY KEY, visible text, hidden text)",
                 "INSERT INTO public.items (id) VALUES (1), (2), (3)",
                 "INSERT INTO shop.items VALUES ('a', 1, 5), ('b', 2, 0)",
                 "INSERT INTO shop.orders (sku, region, item_id) VALUES ('a', 1, 1), ('b', 2, 2)",
                 "INSERT INTO shop.events VALUES (1, '2024-05-01', 'x'), (2, '2025-05-01', 'y'), "
                 "(3, '2025-06-01', 'z')",
                 "INSERT INTO shop.secret VALUES (1, '1234')",
                 "INSERT INTO shop.inbox VALUES (1, 'hi'), (2, 'yo')",
                 "GRANT USAGE ON SCHEMA shop, " + odd + " TO " + nopw,
                 "GRANT SELECT ON ALL TABLES IN SCHEMA public, shop, " + odd + " TO " + nopw,
                 "REVOKE ALL ON shop.secret, shop.inbox, shop.partial_grant FROM " + nopw,
                 "GRANT INSERT ON shop.inbox TO " + nopw,
                 "GRANT SELECT (id, visible) ON shop.partial_grant TO " + nopw,
                 "GRANT UPDATE ON shop.orders TO " + nopw,
             }) {
            exec(*live, sql);
        }
    }
};

// For each login, loads the catalogue both ways over one connection, turns both into lines and
// compares them. Then it checks the whole-database result against lines known in advance.
TEST_F(PgCatalogDiff, WholeDatabaseQueriesAgreeWithThePerRelationOnes) {
    struct Login {
        const char* who;
        ConnectionRecord record;
        // Lines the catalogue must hold or lack, so that agreement is not over an empty one.
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Lines that both logins must see. The count of 3 for events takes in the rows of its
    // partitions, one dated 2024 and two dated 2025, and events_2025 is also listed as a table of
    // its own with 2. Views are never counted here, hence the dash.
    const std::vector<std::string> both = {
        "schema [Odd \"Quoted\" Sch\xC3\xA9ma]",
        "  table [Mixed \"Table\"] count 0",
        "  view [View \xE2\x9C\x93] count -",
        "  table [events] count 3",
        "  table [events_2025] count 2",
        "  view [order_view] count -",
        "    column [later col] double precision class 1",
    };
    // An index line names only plain columns: orders_mixed is on region, lower(sku) and parent,
    // and shows region and parent. orders_lower_sku has nothing but an expression and must not
    // appear as an index without columns. The role may only insert into inbox, so that table has
    // no count. On partial_grant, SELECT on some columns is enough for count(*), which gives 0
    // because the table is empty, while the column hidden must stay out of the role's catalogue.
    const Login logins[] = {
        {"the owner",
         pg_record(),
         {"  table [secret] count 1", "  table [inbox] count 2",
          "    index [orders_mixed] [region] [parent]",
          "    index [orders_partial] unique [item_id]", "    fk [sku] -> [items].[region]",
          "    fk [parent] -> [orders].[id]", "    fk [ref] -> [alpha].[id]",
          "    column [hidden] text class 2"},
         {"  table [order_totals] count -", "    index [orders_lower_sku]",
          "    column [gone] integer class 0"}},
        {"a role with partial privileges",
         pg_nopw_record(),
         {"  table [inbox] count -", "  table [partial_grant] count 0",
          "    column [visible] text class 2"},
         {"  table [secret] count 1", "  table [secret] count -",
          "    column [hidden] text class 2"}},
    };
    for (const Login& login : logins) {
        SCOPED_TRACE(login.who);
        PgConnPtr conn = raw_connect(login.record);
        // The check in raw_connect does not stop the test; this one does, before either loader is
        // handed a dead connection.
        ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK);
        Outcome<Catalog> reference = reference::load_pg_catalog_per_relation(conn.get());
        ASSERT_TRUE(reference.ok()) << reference.error();
        Outcome<Catalog> bulk = load_pg_catalog(conn.get());
        ASSERT_TRUE(bulk.ok()) << bulk.error();
        // catalog_lines sorts only the foreign keys. Schemas, relations, columns and indexes keep
        // the order in which the loader returned them, so a change of order in either loader fails
        // the comparison.
        const std::vector<std::string> expected = catalog_lines(reference.value());
        const std::vector<std::string> actual = catalog_lines(bulk.value());
        EXPECT_EQ(first_difference(expected, actual), "");
        std::vector<std::string> present = both;
        present.insert(present.end(), login.present.begin(), login.present.end());
        // Only the whole-database result is searched; the comparison above already ties the
        // per-relation one to it.
        for (const std::string& line : present) {
            EXPECT_TRUE(has_line(actual, line)) << "missing: " << line;
        }
        // Matches are on whole lines, so a table that must be hidden altogether, such as secret
        // for the role, is listed both with its count and with a dash.
        for (const std::string& line : login.absent) {
            EXPECT_FALSE(has_line(actual, line)) << "unexpected: " << line;
        }
    }
}

}  // namespace
}  // namespace db::test
