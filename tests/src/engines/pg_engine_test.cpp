// The PostgreSQL engine against a real server: opening, the catalogue, every value rule, the
// numeric decoder against the server's own text, arrays, statements and truncated results.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engines/catalog.h"
#include "engines/live_connection.h"
#include "pg_test_server.h"

namespace db::test {
namespace {

// Drives LiveConnection against a running server and compares what comes back with fixed values or
// with the server's own text. PgTest and the connection records come from pg_test_server.h.
// PgCatalog adds one schema that its tests share, while PgValues opens a new connection for each
// test, so session settings end with the test but types and tables stay until they are dropped.
// Single results go through a helper that insists on exactly one cell. Two tests add random values
// and print their seed, so that a failing set can be produced again.
const Cell& only_cell(const ResultSet& result) {
    // Static because the function returns a reference: a local cell would be gone before the
    // caller could read it.
    static const Cell missing = Cell::text("<missing>");
    if (result.rows.size() != 1 || result.rows[0].size() != 1) {
        ADD_FAILURE() << "expected one cell, got " << result.rows.size() << " rows";
        return missing;
    }
    // The reference points into result. Given a temporary, as in text_of(only_cell(exec(...))), it
    // is valid only until the end of that expression, so copy the cell to keep it.
    return result.rows[0][0];
}

// For statements that must fail. If one succeeds, the test is marked as failed and the empty
// string comes back, so checks on the message fail too instead of reading an error that is not
// there.
std::string error_of(LiveConnection& connection, std::string_view sql) {
    Outcome<ResultSet> outcome = connection.run_statement(sql);
    EXPECT_FALSE(outcome.ok()) << sql;
    return outcome ? "" : outcome.error();
}

using PgOpen = PgTest;

// The user's own libpq settings decide TLS; the client does not force its own mode over them.
TEST_F(PgOpen, TlsFollowsTheUsersLibpqSettings) {
    struct Case {
        const char* sslmode;
        bool connects;  // the test server offers no TLS
    };
    const Case cases[] = {{"require", false}, {"disable", true}, {"prefer", true}};
    const char* before = std::getenv("PGSSLMODE");
    // Copied before the first setenv, as the pointer from getenv may no longer be valid once the
    // variable changes.
    const std::string saved = before ? before : "";
    for (const Case& c : cases) {
        setenv("PGSSLMODE", c.sslmode, 1);
        // libpq reads PGSSLMODE while it connects, so the variable has to be set before each open.
        Outcome<LiveConnectionPtr> opened = open_postgres(pg_record());
        EXPECT_EQ(opened.ok(), c.connects) << c.sslmode;
        if (!opened) {
            // A refusal for another reason, such as an unreachable server, must not pass for the
            // TLS one.
            EXPECT_NE(opened.error().find("SSL"), std::string::npos) << opened.error();
        }
    }
    // The environment belongs to the whole process, and later tests connect too. A variable that
    // was not set is removed and not left empty. The loop uses only EXPECT, so a failed check
    // still gets here.
    if (before) {
        setenv("PGSSLMODE", saved.c_str(), 1);
    } else {
        unsetenv("PGSSLMODE");
    }
}

TEST_F(PgOpen, WithAndWithoutPassword) {
    EXPECT_TRUE(open_pg_or_fail(pg_record()));
    LiveConnectionPtr nopw = open_pg_or_fail(pg_nopw_record());
    ASSERT_TRUE(nopw);
    // The server itself is asked who is logged in, which shows that the record's own user was used
    // and not a default one.
    EXPECT_EQ(text_of(only_cell(exec(*nopw, "SELECT current_user::text"))), pg_nopw_record().user);

    LiveConnectionPtr live = open_pg_or_fail(pg_record());
    ASSERT_TRUE(live);
    // The backend finds its own row in pg_stat_activity by its pid, so this is the name that the
    // server recorded for this very connection.
    EXPECT_EQ(
        text_of(only_cell(exec(*live,
                               "SELECT application_name::text FROM pg_stat_activity WHERE pid = "
                               "pg_backend_pid()"))),
        "velm-db-client");

    ConnectionRecord wrong = pg_record();
    wrong.password = "not the password";
    Outcome<LiveConnectionPtr> refused = open_postgres(wrong);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("password authentication failed"), std::string::npos)
        << refused.error();
    // libpq ends its messages with a newline, which has to be gone by the time the error reaches
    // the caller.
    EXPECT_NE(refused.error().back(), '\n');

    ConnectionRecord missing = pg_record();
    // libpq can expand a database name that contains = into a whole connection string. Here it has
    // to stay a plain name: the error then comes from the test server, which knows no such
    // database, and not from an attempt to reach the host elsewhere.
    missing.database = "host=elsewhere dbname=nothing";
    Outcome<LiveConnectionPtr> no_db = open_postgres(missing);
    ASSERT_FALSE(no_db.ok());
    EXPECT_NE(no_db.error().find("does not exist"), std::string::npos) << no_db.error();
}

// The objects are created once and shared by the tests of this suite, including rows that a test
// commits. The names with spaces, capitals and double quotes are there to check that the loader
// quotes identifiers in the statements it builds.
class PgCatalog : public PgTest {
  protected:
    static void SetUpTestSuite() {
        // This method hides the one in the base class, so gtest does not run that one by itself.
        // It is called before the first connection is opened.
        PgTest::SetUpTestSuite();
        LiveConnectionPtr live = open_pg_or_fail(pg_record());
        ASSERT_TRUE(live);
        const std::string nopw = pg_nopw_record().user;
        // The order counts. GRANT ... ON ALL TABLES covers only tables that exist at that moment,
        // so they are created first, and the REVOKE must follow the broad grant that it narrows.
        // In the end the second user may insert into "A secret" but not read it, which makes
        // counting that table fail for this user alone.
        for (const std::string& sql : std::vector<std::string>{
                 "CREATE SCHEMA shop",
                 "CREATE SCHEMA \"odd \"\"name\"",
                 "CREATE TABLE shop.customer (id serial PRIMARY KEY, email varchar(80) NOT NULL "
                 "UNIQUE, score numeric(10,2) DEFAULT 0, active boolean)",
                 "CREATE TABLE shop.line (order_id int, line_no int, customer_id int REFERENCES "
                 "shop.customer(id), note text, PRIMARY KEY (order_id, line_no))",
                 "CREATE INDEX line_customer_note ON shop.line (note, customer_id)",
                 "INSERT INTO shop.customer (email) VALUES ('a@x'), ('b@x'), ('c@x')",
                 "CREATE VIEW shop.active_customer AS SELECT id, email FROM shop.customer",
                 "CREATE TABLE shop.\"A secret\" (x int)",
                 "CREATE TABLE \"odd \"\"name\".\"t \"\"q\"\"\" (x int)",
                 "INSERT INTO \"odd \"\"name\".\"t \"\"q\"\"\" VALUES (1), (2)",
                 "GRANT USAGE ON SCHEMA shop, \"odd \"\"name\" TO " + nopw,
                 "GRANT SELECT ON ALL TABLES IN SCHEMA shop, \"odd \"\"name\" TO " + nopw,
                 "REVOKE ALL ON shop.\"A secret\" FROM " + nopw,
                 "GRANT INSERT ON shop.\"A secret\" TO " + nopw,
             }) {
            exec(*live, sql);
        }
    }
};

TEST_F(PgCatalog, SchemasRelationsKeysAndIndexes) {
    LiveConnectionPtr live = open_pg_or_fail(pg_record());
    ASSERT_TRUE(live);
    Outcome<Catalog> loaded = live->load_catalog();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    const Catalog& catalog = loaded.value();
    // Only the two schemas from the setup may appear, not system schemas such as pg_catalog.
    ASSERT_EQ(catalog.schemas.size(), 2u);
    EXPECT_EQ(catalog.schemas[0].name, "odd \"name");
    EXPECT_EQ(catalog.schemas[1].name, "shop");
    std::vector<std::string> names;
    for (const Relation& r : catalog.schemas[1].relations) {
        names.push_back(r.name);
    }
    // Tables and views share one list, sorted by name and not by creation, since "A secret" was
    // created last in this schema.
    EXPECT_EQ(names, (std::vector<std::string>{"A secret", "active_customer", "customer", "line"}));

    const Relation* odd = catalog.find("odd \"name", "t \"q\"");
    ASSERT_TRUE(odd);
    // Counting needs both names quoted with their inner double quotes doubled, or the statement
    // would not parse.
    EXPECT_EQ(odd->row_count, 2u);

    const Relation* customer = catalog.find("shop", "customer");
    ASSERT_TRUE(customer);
    EXPECT_FALSE(customer->is_view);
    EXPECT_EQ(customer->row_count, 3u);
    ASSERT_EQ(customer->columns.size(), 4u);
    const Column& id = customer->columns[0];
    EXPECT_EQ(id.name, "id");
    // serial is shorthand for an integer column with a nextval default, so the catalogue shows the
    // integer type here and the sequence call in the default.
    EXPECT_EQ(id.data_type, "integer");
    EXPECT_TRUE(id.primary_key);
    EXPECT_TRUE(id.not_null);
    EXPECT_EQ(id.type_class, TypeClass::Integer);
    ASSERT_TRUE(id.default_value.has_value());
    EXPECT_NE(id.default_value->find("nextval"), std::string::npos);
    // The type name comes without the length: varchar(80) reads as character varying.
    EXPECT_EQ(customer->columns[1].data_type, "character varying");
    EXPECT_TRUE(customer->columns[1].not_null);
    EXPECT_FALSE(customer->columns[1].primary_key);
    EXPECT_EQ(customer->columns[2].type_class, TypeClass::Decimal);
    EXPECT_EQ(customer->columns[2].default_value, "0");
    EXPECT_EQ(customer->columns[3].type_class, TypeClass::Boolean);
    EXPECT_FALSE(customer->columns[3].default_value.has_value());
    // Neither index was created by a statement of its own. UNIQUE and PRIMARY KEY each bring one,
    // named by the server, and the list is sorted by name.
    ASSERT_EQ(customer->indexes.size(), 2u);
    EXPECT_EQ(customer->indexes[0].name, "customer_email_key");
    EXPECT_TRUE(customer->indexes[0].unique);
    EXPECT_EQ(customer->indexes[1].name, "customer_pkey");

    const Relation* line = catalog.find("shop", "line");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->row_count, 0u);
    // The key spans two columns, so both are marked, while customer_id is only a foreign key.
    EXPECT_TRUE(line->columns[0].primary_key);
    EXPECT_TRUE(line->columns[1].primary_key);
    EXPECT_FALSE(line->columns[2].primary_key);
    ASSERT_EQ(line->foreign_keys.size(), 1u);
    EXPECT_EQ(line->foreign_keys[0].column, "customer_id");
    EXPECT_EQ(line->foreign_keys[0].referenced_table, "customer");
    EXPECT_EQ(line->foreign_keys[0].referenced_column, "id");
    ASSERT_EQ(line->indexes.size(), 2u);
    EXPECT_EQ(line->indexes[0].name, "line_customer_note");
    EXPECT_FALSE(line->indexes[0].unique);
    // Index columns come in index order and not in table order: the table declares customer_id
    // before note.
    EXPECT_EQ(line->indexes[0].columns, (std::vector<std::string>{"note", "customer_id"}));
    EXPECT_EQ(line->indexes[1].name, "line_pkey");
    EXPECT_EQ(line->indexes[1].columns, (std::vector<std::string>{"order_id", "line_no"}));

    const Relation* view = catalog.find("shop", "active_customer");
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->is_view);
    // Views are not counted. The empty optional differs from the 0 that an empty table such as
    // line reports.
    EXPECT_FALSE(view->row_count.has_value());
    EXPECT_EQ(view->columns.size(), 2u);
}

TEST_F(PgCatalog, ATableThatCannotBeCountedIsStillListed) {
    // This user can insert into "A secret" but not select from it, so the table is visible while
    // its count is refused.
    LiveConnectionPtr live = open_pg_or_fail(pg_nopw_record());
    ASSERT_TRUE(live);
    Outcome<Catalog> loaded = live->load_catalog();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    const Relation* secret = loaded.value().find("shop", "A secret");
    ASSERT_TRUE(secret);
    // No value means that the count is unknown. A 0 would claim that the table is empty.
    EXPECT_FALSE(secret->row_count.has_value());
    // The counts after the failing one are still taken.
    const Relation* customer = loaded.value().find("shop", "customer");
    ASSERT_TRUE(customer);
    EXPECT_EQ(customer->row_count, 3u);
    EXPECT_EQ(loaded.value().find("odd \"name", "t \"q\"")->row_count, 2u);
    // And the connection is usable afterwards.
    EXPECT_EQ(text_of(only_cell(exec(*live, "SELECT 1"))), "1");

    // Inside the user's transaction the failing count must not abort it.
    exec(*live, "BEGIN");
    exec(*live, "INSERT INTO shop.\"A secret\" VALUES (41)");
    // After an error PostgreSQL refuses further statements in a transaction until it is rolled
    // back. The loader therefore has to contain the failing count, and it must do so without
    // undoing the insert of 41 made just before.
    Outcome<Catalog> in_transaction = live->load_catalog();
    ASSERT_TRUE(in_transaction.ok()) << in_transaction.error();
    EXPECT_FALSE(in_transaction.value().find("shop", "A secret")->row_count.has_value());
    EXPECT_EQ(in_transaction.value().find("shop", "line")->row_count, 0u);
    // Succeeds only if the transaction is still open and not in the failed state.
    exec(*live, "INSERT INTO shop.\"A secret\" VALUES (42)");
    exec(*live, "COMMIT");
    // The reader must be the owner, as the writing user may not select. Seeing 41 as well as 42
    // shows that neither the row from before the catalogue load nor the one after it was lost.
    LiveConnectionPtr owner = open_pg_or_fail(pg_record());
    ASSERT_TRUE(owner);
    EXPECT_EQ(text_of(only_cell(exec(*owner,
                                     "SELECT string_agg(x::text, ',' ORDER BY x) FROM "
                                     "shop.\"A secret\""))),
              "41,42");
}

using PgEmpty = PgTest;

// The alias gives this test a suite name of its own, so the suite setup runs for it separately.
// The check relies on the objects of the other suites, such as the shop schema, not being in this
// database.
TEST_F(PgEmpty, AnEmptyDatabaseListsNoSchemas) {
    LiveConnectionPtr live = open_pg_or_fail(pg_record());
    ASSERT_TRUE(live);
    Outcome<Catalog> loaded = live->load_catalog();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_TRUE(loaded.value().schemas.empty());
}

class PgValues : public PgTest {
  protected:
    void SetUp() override {
        live_ = open_pg_or_fail(pg_record());
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use live_
        // without checking it.
        ASSERT_TRUE(live_);
    }
    // Returns a copy, because the cell that only_cell refers to dies with the temporary result at
    // the end of this statement.
    Cell value(const std::string& expression) {
        return only_cell(exec(*live_, "SELECT " + expression));
    }
    LiveConnectionPtr live_;
};

TEST_F(PgValues, EveryTypeRule) {
    // A session zone other than UTC shows that timestamptz cells do not depend on it: 12:00:00+02
    // has to read 10:00:00+00:00 and not Berlin time.
    exec(*live_, "SET TimeZone = 'Europe/Berlin'");
    // Types belong to the database and not to the session, so one left behind by an earlier test
    // would make the CREATE below fail.
    exec(*live_, "DROP TYPE IF EXISTS mood");
    exec(*live_, "CREATE TYPE mood AS ENUM ('happy', 'sad')");
    exec(*live_, "DROP DOMAIN IF EXISTS positive");
    // The server reports a domain column under its base type, so 5::positive has to arrive as a
    // plain integer without special handling.
    exec(*live_, "CREATE DOMAIN positive AS int4 CHECK (VALUE > 0)");
    // The year 44 BC reads -0043 because this numbering has a year 0 for 1 BC, and 1 - 44 = -43.
    // The server stores jsonb with its keys in its own order, so "a" comes before "b", while json
    // keeps the order as written. char(4) arrives padded to its width. NULL gives a null cell for
    // types without a decoder too, never their placeholder.
    const std::vector<std::pair<std::string, Cell>> cases = {
        {"true", Cell::text("true")},
        {"false", Cell::text("false")},
        {"'\\x010203'::bytea", Cell::binary(3)},
        {"''::bytea", Cell::binary(0)},
        {"'n'::name", Cell::text("n")},
        {"'tëxt'::text", Cell::text("tëxt")},
        {"'ab'::char(4)", Cell::text("ab  ")},
        {"'v'::varchar(9)", Cell::text("v")},
        {"(-7)::int2", Cell::integer(-7)},
        {"2147483647::int4", Cell::integer(2147483647)},
        {"(-9223372036854775808)::int8", Cell::integer(INT64_MIN)},
        {"1.5::float4", Cell::real(1.5)},
        {"'-0.25'::float8", Cell::real(-0.25)},
        {"'{\"b\": [1, 2.50], \"n\": 12345678901234567890123}'::json",
         Cell::text("{\"b\":[1,2.50],\"n\":12345678901234567890123}")},
        {"'{\"b\": [1, 2.50], \"a\": \"x  y\"}'::jsonb",
         Cell::text("{\"a\":\"x  y\",\"b\":[1,2.50]}")},
        {"'2024-02-29'::date", Cell::text("2024-02-29")},
        {"'0044-03-15 BC'::date", Cell::text("-0043-03-15")},
        {"'infinity'::date", Cell::text("infinity")},
        {"'-infinity'::date", Cell::text("-infinity")},
        {"'12:34:56'::time", Cell::text("12:34:56")},
        {"'12:34:56.5'::time", Cell::text("12:34:56.500")},
        {"'12:34:56.000123'::time", Cell::text("12:34:56.000123")},
        {"'1999-12-31 23:59:59.25'::timestamp", Cell::text("1999-12-31 23:59:59.250")},
        {"'infinity'::timestamp", Cell::text("infinity")},
        {"'2024-07-01 12:00:00+02'::timestamptz", Cell::text("2024-07-01T10:00:00+00:00")},
        {"'-infinity'::timestamptz", Cell::text("-infinity")},
        {"1234.50::numeric", Cell::text("1234.50")},
        {"'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid",
         Cell::text("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")},
        {"'1 day'::interval", Cell::text("<interval: binary value>")},
        {"'1.5'::money", Cell::text("<money: binary value>")},
        {"'10.0.0.1'::inet", Cell::text("<inet: binary value>")},
        {"'happy'::mood", Cell::text("<mood: binary value>")},
        {"ARRAY['sad'::mood]", Cell::text("<mood[]: unsupported array element type mood>")},
        {"5::positive", Cell::integer(5)},
        {"ROW(1, 'a')", Cell::text("<record: binary value>")},
        {"ARRAY[ROW(1, 'a')]", Cell::text("<record[]: unsupported array element type record>")},
        {"int4range(1, 5)", Cell::text("<int4range: binary value>")},
        {"NULL::int4", Cell::null()},
        {"NULL::text", Cell::null()},
        {"NULL::mood", Cell::null()},
        {"NULL::int4[]", Cell::null()},
    };
    for (const auto& [expression, expected] : cases) {
        // The message runs the query a second time, but only when the comparison has failed.
        EXPECT_EQ(value(expression), expected)
            << expression << " gave " << text_of(value(expression));
    }
}

TEST_F(PgValues, TypeNamesFollowARename) {
    exec(*live_, "DROP TYPE IF EXISTS hue");
    exec(*live_, "DROP TYPE IF EXISTS tint");
    exec(*live_, "CREATE TYPE hue AS ENUM ('red')");
    // Reading the type once under its old name matters: a name remembered by OID would still say
    // hue after the rename, since renaming keeps the OID.
    EXPECT_EQ(value("'red'::hue"), Cell::text("<hue: binary value>"));
    exec(*live_, "ALTER TYPE hue RENAME TO tint");
    EXPECT_EQ(value("'red'::tint"), Cell::text("<tint: binary value>"));
    EXPECT_EQ(value("ARRAY['red'::tint]"),
              Cell::text("<tint[]: unsupported array element type tint>"));
    exec(*live_, "DROP TYPE tint");
}

// Equal cells; floats by their bits, so that NaN equals itself and -0 differs from 0.
bool same_cell(const Cell& a, const Cell& b) {
    if (a.kind() == CellKind::Float && b.kind() == CellKind::Float) {
        const double x = std::get<double>(a.value);
        const double y = std::get<double>(b.value);
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    return a == b;
}

// A column without binary output (aclitem) makes the statement come back as text; every other
// cell must then read exactly as it does in binary. Each value is asked for twice, once beside
// such a column, and the two cells compared.
TEST_F(PgValues, TextResultsReadLikeBinaryOnes) {
    // In text form a timestamptz carries the offset of the session zone, in binary it does not.
    // With Berlin set, the text reader has to convert back to UTC to match.
    exec(*live_, "SET TimeZone = 'Europe/Berlin'");
    // Many entries aim at differences between the two forms. In Berlin the 1850 timestamp has the
    // local mean time offset +00:53:28, with seconds in it. In array text a bare NULL is a null
    // while a quoted "NULL" is a string, so one array holds both, next to elements with commas,
    // braces, quotes, outer spaces and no characters at all. '[3:4]={7,8}' puts its bounds in
    // front of the braces.
    std::vector<std::string> values = {
        "true",
        "false",
        "'\\x010203'::bytea",
        "''::bytea",
        "'n'::name",
        "'tëxt \"q\"'::text",
        "'ab'::char(4)",
        "'v'::varchar(9)",
        "(-32768)::int2",
        "2147483647::int4",
        "(-9223372036854775808)::int8",
        "1.5::float4",
        "'0.1'::float4",
        "'3.4028235e38'::float4",
        "'-0'::float8",
        "'1e23'::float8",
        "'5e-324'::float8",
        "'NaN'::float8",
        "'-Infinity'::float4",
        "'{\"b\": [1, 2.50], \"s\": \"a\\\"b\"}'::json",
        "'{\"b\": [1, 2.50], \"a\": \"x  y\", \"u\": \"\\u00e9\"}'::jsonb",
        "'2024-02-29'::date",
        "'0044-03-15 BC'::date",
        "'10000-01-01'::date",
        "'infinity'::date",
        "'-infinity'::date",
        "'12:34:56'::time",
        "'12:34:56.5'::time",
        "'24:00:00'::time",
        "'1999-12-31 23:59:59.25'::timestamp",
        "'0044-03-15 10:00:00 BC'::timestamp",
        "'-infinity'::timestamp",
        "'2024-07-01 12:00:00.000123+02'::timestamptz",
        "'1850-06-01 12:00:00+00'::timestamptz",
        "'0010-03-15 10:00:00+00 BC'::timestamptz",
        "'infinity'::timestamptz",
        "1234.50::numeric",
        "'-0.00'::numeric",
        "'NaN'::numeric",
        "'-Infinity'::numeric",
        "0.0001::numeric",
        "10000::numeric",
        "1e-30::numeric",
        "'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid",
        "'1 day'::interval",
        "'10.0.0.1'::inet",
        "ROW(1, 'a')",
        "ARRAY[1, NULL, 3]::int4[]",
        "ARRAY['a', 'b,c', '{x}', ' s ', '', 'NULL', E'q\"b\\\\', NULL]::text[]",
        "ARRAY[[1, 2], [3, 4]]",
        "'[3:4]={7,8}'::int4[]",
        "'{}'::int4[]",
        "ARRAY[true, false]",
        "ARRAY[1.5, NULL, 'NaN']::numeric[]",
        "ARRAY[0.1, 1e23]::float8[]",
        "ARRAY['2024-01-02'::date, 'infinity']",
        "ARRAY['2024-01-02 03:04:05.5+00'::timestamptz]",
        "ARRAY['{\"a\": [1, 2]}'::jsonb]",
        "ARRAY['1 day'::interval]",
        "ARRAY['A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid]",
        "ARRAY['x'::char(3), 'yy']",
        "ARRAY['n'::name]",
        "ARRAY[ROW(1, 'a')]",
        "ARRAY['\\x01'::bytea]",
        "ARRAY['12:00:01.25'::time]",
    };
    // A new seed on each run widens the coverage over time. To repeat a failing run, put the
    // printed number here.
    const std::uint64_t seed = std::random_device{}();
    std::printf("text result differential seed: %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 random(seed);
    for (int i = 0; i < 40; ++i) {
        char buffer[64];
        double d = 0;
        // Random bit patterns reach the whole exponent range, with denormals and infinities, where
        // evenly spread numbers would almost all be large. NaN patterns are drawn again, as the
        // fixed list already has a NaN.
        do {
            const std::uint64_t bits = random();
            std::memcpy(&d, &bits, sizeof d);
        } while (std::isnan(d));
        // to_chars without a format writes the shortest text that reads back to the same number,
        // so the server parses exactly this d.
        values.push_back("'" + std::string(buffer, std::to_chars(buffer, buffer + 64, d).ptr) +
                         "'::float8");
        float f = 0;
        do {
            const auto bits = static_cast<std::uint32_t>(random());
            std::memcpy(&f, &bits, sizeof f);
        } while (std::isnan(f));
        values.push_back("'" + std::string(buffer, std::to_chars(buffer, buffer + 64, f).ptr) +
                         "'::float4");
        // Up to 2*10^11 seconds, about 6300 years, either side of 1970. This gives many dates
        // before year 1 but stays clear of 4714 BC, where PostgreSQL timestamps begin.
        const auto seconds =
            static_cast<double>(static_cast<std::int64_t>(random() % 400'000'000'000) -
                                200'000'000'000) +
            static_cast<double>(random() % 1000000) / 1e6;
        values.push_back("to_timestamp(" + std::to_string(seconds) + ")");
        values.push_back("to_timestamp(" + std::to_string(seconds) + ")::timestamp");
        // Up to 2000000 days, about 5475 years, before or after 2000.
        values.push_back(
            "('2000-01-01'::date + " +
            std::to_string(static_cast<std::int64_t>(random() % 4'000'000) - 2'000'000) + ")");
        // A random 64-bit integer divided by 10^12 gives at most seven digits before the decimal
        // point and a long fraction after it, of either sign.
        values.push_back("(" + std::to_string(static_cast<std::int64_t>(random())) +
                         "::numeric / 1000000000000)");
        values.push_back("ARRAY[" + std::to_string(static_cast<std::int32_t>(random())) +
                         ", NULL]::int4[]");
    }
    for (const std::string& v : values) {
        const Cell binary = value(v);
        const ResultSet text = exec(*live_, "SELECT " + v + ", NULL::aclitem");
        // Not an ASSERT, so the remaining values are still compared after one goes wrong.
        if (text.rows.size() != 1) {
            ADD_FAILURE() << v;
            continue;
        }
        EXPECT_TRUE(same_cell(text.rows[0][0], binary))
            << v << ": text " << text_of(text.rows[0][0]) << ", binary " << text_of(binary);
    }
}

// Catalogue tables hold types that only text can carry: the statements run, and those columns
// show the server's text.
TEST_F(PgValues, TypesWithoutBinaryOutputShowTheServersText) {
    // Each of these has a column of access rights, such as relacl in pg_class, which is an array
    // of aclitem. SELECT * therefore cannot come back in binary.
    for (const char* table : {"pg_class", "pg_namespace", "pg_proc", "pg_database"}) {
        Outcome<ResultSet> all = live_->run_statement(std::string("SELECT * FROM ") + table);
        EXPECT_TRUE(all.ok()) << table << ": " << all.error();
    }
    const std::string user = pg_record().user;
    // Nothing before the = means that the right is granted to everyone. The role after the slash
    // must exist on the server, hence current_user.
    EXPECT_EQ(value("('=r/' || current_user)::aclitem"), Cell::text("=r/" + user));
    // The array keeps the server's braces, where a decoded array would have square brackets.
    EXPECT_EQ(value("ARRAY[('=r/' || current_user)::aclitem]"), Cell::text("{=r/" + user + "}"));
    const ResultSet mixed =
        exec(*live_, "SELECT 7::int4, ('=r/' || current_user)::aclitem, 'x'::text");
    // The neighbours of the text-only column keep their kinds: 7 is an integer cell although it
    // travelled as text.
    EXPECT_EQ(mixed.rows.at(0),
              (std::vector<Cell>{Cell::integer(7), Cell::text("=r/" + user), Cell::text("x")}));
}

TEST_F(PgValues, ManyColumnsAndRowsKeepTheirOrder) {
    const ResultSet result =
        exec(*live_, "SELECT i, i::text AS t, NULL::bool AS n FROM generate_series(1, 3) i");
    EXPECT_TRUE(result.returns_rows);
    EXPECT_EQ(result.columns, (std::vector<std::string>{"i", "t", "n"}));
    ASSERT_EQ(result.rows.size(), 3u);
    EXPECT_EQ(result.rows[2], (std::vector<Cell>{Cell::integer(3), Cell::text("3"), Cell::null()}));
    EXPECT_FALSE(result.truncated);
    // The server's completion message counts the rows of a SELECT as well, but for a query that
    // number is not passed on as affected rows.
    EXPECT_FALSE(result.affected_rows.has_value());
}

TEST_F(PgValues, NumericMatchesTheServersOwnText) {
    std::vector<std::string> literals = {
        "0",
        "0.00",
        "-0.00",
        "1234.5",
        "0.0001",
        "10000",
        "9999",
        "99999999",
        "-1",
        "NaN",
        "Infinity",
        "-Infinity",
        "0.1",
        "123456789012345678901234567890.123456789",
        "1e-30",
        "1.000000000000000000000000000001",
        "-0.000000000000001",
        "1e100",
        "12345678.000000001",
        "0.00000000000000000000000000000000000000000000000001",
    };
    // With a fixed seed the generator gives the same sequence on each run, so a mismatch can be
    // reproduced without further steps.
    std::mt19937_64 random(20261218);
    std::printf("numeric differential seed: 20261218\n");
    for (int i = 0; i < 300; ++i) {
        std::string literal = random() % 3 == 0 ? "-" : "";
        const int integer_digits = static_cast<int>(random() % 25);
        const int fraction_digits = static_cast<int>(random() % 25);
        for (int d = 0; d < integer_digits; ++d) {
            literal.push_back(static_cast<char>('0' + random() % 10));
        }
        // Keeps the literal well formed when no integer digits were drawn: a fraction 25 becomes
        // 0.25, and a literal without digits becomes 0.
        if (integer_digits == 0) {
            literal.push_back('0');
        }
        if (fraction_digits > 0) {
            literal.push_back('.');
            for (int d = 0; d < fraction_digits; ++d) {
                // One digit in four is forced to zero, and the others are zero one time in ten, so
                // about 32 percent are zeros. Four in a row then turn up about once in 90 places
                // instead of once in 10000, which exercises the all-zero base-10000 groups.
                literal.push_back(static_cast<char>('0' + (random() % 4 == 0 ? 0 : random() % 10)));
            }
        }
        if (random() % 5 == 0) {
            // Exponents run from -40 to 39, which moves the decimal point far out of the digits in
            // either direction.
            literal += "e" + std::to_string(static_cast<int>(random() % 80) - 40);
        }
        literals.push_back(literal);
    }
    // One statement returns each value twice, as numeric for the decoder and as the server's own
    // text. The 20 fixed and 300 random literals make 320 rows, below the cap of 1000 at which
    // results are cut.
    std::string sql = "SELECT v, v::text FROM (VALUES ";
    for (std::size_t i = 0; i < literals.size(); ++i) {
        // The separator closes the bracket of the item before it, so two literals give
        // ('a'::numeric), ('b'::numeric, and the text appended after the loop closes the last one.
        sql += (i == 0 ? "('" : "), ('") + literals[i] + "'::numeric";
    }
    sql += ")) t(v)";
    const ResultSet result = exec(*live_, sql);
    ASSERT_EQ(result.rows.size(), literals.size());
    for (std::size_t i = 0; i < literals.size(); ++i) {
        EXPECT_EQ(text_of(result.rows[i][0]), text_of(result.rows[i][1])) << literals[i];
    }
}

TEST_F(PgValues, Arrays) {
    // The lower bound in '[3:4]={7,8}' is not shown. Dates and timestamps are quoted like strings,
    // while numbers, NaN and NULL are not. An element without a decoder turns the whole array into
    // a placeholder, as does a length above 100000.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ARRAY[1, NULL, 3]::int4[]", "[1, NULL, 3]"},
        {"ARRAY['a', 'b']::text[]", "[\"a\", \"b\"]"},
        {"ARRAY['say \"hi\"', E'back\\\\slash', E'tab\\tline\\nbell\\x07']::text[]",
         "[\"say \\\"hi\\\"\", \"back\\\\slash\", \"tab\\tline\\nbell\\u0007\"]"},
        {"'{}'::int4[]", "[]"},
        {"ARRAY[[1, 2], [3, 4]]", "<int4[]: 2-dimensional array unsupported>"},
        {"ARRAY['1 day'::interval]", "<interval[]: unsupported array element type interval>"},
        {"(SELECT array_agg(i) FROM generate_series(1, 150000) i)",
         "<int4[]: 150000 elements exceeds display limit of 100000>"},
        {"ARRAY[true, false]", "[true, false]"},
        {"ARRAY[1.5, NULL, 'NaN']::numeric[]", "[1.5, NULL, NaN]"},
        {"ARRAY[0.1, 1e20]::float8[]", "[0.1, 100000000000000000000]"},
        {"ARRAY[1e23, -1.5e-7]::float8[]", "[100000000000000000000000, -0.00000015]"},
        {"ARRAY['3.4028235e38'::float4, 0.1::float4]",
         "[340282350000000000000000000000000000000, 0.1]"},
        {"ARRAY['{\"a\": 1}'::jsonb]", "[{\"a\":1}]"},
        {"ARRAY['2024-01-02'::date, 'infinity']", "[\"2024-01-02\", \"infinity\"]"},
        {"ARRAY['2024-01-02 03:04:05.5+00'::timestamptz]", "[\"2024-01-02T03:04:05.500+00:00\"]"},
        {"'[3:4]={7,8}'::int4[]", "[7, 8]"},
    };
    exec(*live_, "SET TimeZone = 'UTC'");
    for (const auto& [expression, expected] : cases) {
        EXPECT_EQ(text_of(value(expression)), expected) << expression;
    }
    // Twenty strings of 1000 characters pass the output limit, so the text is cut, yet it has to
    // end with the closing bracket and the marker.
    const std::string cut =
        text_of(value("(SELECT array_agg(repeat('x', 1000)) FROM generate_series(1, 20))"));
    EXPECT_LE(cut.size(), 16384u);
    EXPECT_EQ(cut.substr(cut.size() - std::string("]… [truncated]").size()), "]… [truncated]");
}

using PgStatements = PgValues;

TEST_F(PgStatements, PreparationAndExecutionErrors) {
    // The prefix goes in front of errors from the preparation step, which is why the plain syntax
    // error in SELEC 1 carries it too. Errors raised during execution come without it.
    const std::string prefix = "Only one SQL statement at a time is supported: ";
    const std::string two = error_of(*live_, "SELECT 1; SELECT 2");
    EXPECT_EQ(two.rfind(prefix, 0), 0u) << two;
    EXPECT_NE(two.find("cannot insert multiple commands"), std::string::npos) << two;
    EXPECT_EQ(error_of(*live_, "SELEC 1").rfind(prefix, 0), 0u);
    // random() is volatile, so the division cannot be worked out ahead of time and the error has
    // to come from execution.
    const std::string runtime = error_of(*live_, "SELECT 1 / (random() * 0)::int");
    EXPECT_NE(runtime.find("division by zero"), std::string::npos) << runtime;
    EXPECT_EQ(runtime.find(prefix), std::string::npos);
    // An error in the middle of the rows fails the statement and leaves the connection usable.
    const std::string midway =
        error_of(*live_, "SELECT 10 / (5 - i) FROM generate_series(1, 10) i");
    // Rows 1 to 4 are produced normally, and i = 5 then divides by zero.
    EXPECT_NE(midway.find("division by zero"), std::string::npos) << midway;
    EXPECT_EQ(text_of(only_cell(exec(*live_, "SELECT 'still here'"))), "still here");
}

TEST_F(PgStatements, CommandsCountAffectedRows) {
    // Blank input, here with a no-break space in it, succeeds with nothing in the result.
    // affected_rows stays unset, whereas a lone comment further down reports 0.
    const ResultSet empty = exec(*live_, " \n\t\u00a0 ");
    EXPECT_FALSE(empty.returns_rows);
    EXPECT_TRUE(empty.columns.empty());
    EXPECT_FALSE(empty.affected_rows.has_value());

    // A semicolon at the end, with spaces around it, does not count as a second statement.
    const ResultSet created = exec(*live_, "  CREATE TABLE counted (x int)  ;  ");
    EXPECT_FALSE(created.returns_rows);
    EXPECT_EQ(created.affected_rows, 0);
    EXPECT_EQ(exec(*live_, "INSERT INTO counted SELECT generate_series(1, 3)").affected_rows, 3);
    // The table holds 1, 2 and 3, and two of them are greater than 1.
    EXPECT_EQ(exec(*live_, "UPDATE counted SET x = x + 1 WHERE x > 1").affected_rows, 2);
    EXPECT_EQ(exec(*live_, "-- only a comment").affected_rows, 0);
    const ResultSet none = exec(*live_, "SELECT * FROM counted WHERE false");
    EXPECT_TRUE(none.returns_rows);
    // Column names are there even when no row is, so an empty result can still show its header.
    EXPECT_EQ(none.columns, std::vector<std::string>{"x"});
    EXPECT_TRUE(none.rows.empty());

    // The three calls share one transaction: the deleted rows return only if BEGIN is still in
    // force when the later calls run.
    exec(*live_, "BEGIN");
    exec(*live_, "DELETE FROM counted");
    exec(*live_, "ROLLBACK");
    EXPECT_EQ(text_of(only_cell(exec(*live_, "SELECT count(*) FROM counted"))), "3");

    // COPY turns the connection over to a data transfer. The statement has to be refused and the
    // transfer ended, or the count that follows could not run.
    const std::string copy = error_of(*live_, "COPY counted FROM STDIN");
    EXPECT_FALSE(copy.empty());
    EXPECT_FALSE(error_of(*live_, "COPY counted TO STDOUT").empty());
    EXPECT_EQ(text_of(only_cell(exec(*live_, "SELECT count(*) FROM counted"))), "3");
    // Statements that refuse to run inside a transaction block, and ones the server answers with
    // rows although they are not queries.
    exec(*live_, "VACUUM counted");
    // DISCARD ALL also drops the session's prepared statements and settings. The statements after
    // it show that the connection does not depend on any that it removed.
    exec(*live_, "DISCARD ALL");
    EXPECT_EQ(exec(*live_, "SHOW TimeZone").columns, std::vector<std::string>{"TimeZone"});
    EXPECT_FALSE(exec(*live_, "EXPLAIN SELECT * FROM counted").rows.empty());
    exec(*live_, "DROP TABLE counted");
}

TEST_F(PgStatements, RowCapLeavesTheConnectionReady) {
    // Exactly as many rows as the cap: nothing was left out, so the result must not be marked as
    // truncated.
    const ResultSet exact = exec(*live_, "SELECT generate_series(1, 1000)");
    EXPECT_EQ(exact.rows.size(), 1000u);
    EXPECT_FALSE(exact.truncated);

    // 199000 rows are left over here, and they must be out of the way before the connection can
    // take the next statement.
    const ResultSet cut = exec(*live_, "SELECT generate_series(1, 200000)");
    EXPECT_EQ(cut.rows.size(), 1000u);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.rows.back()[0], Cell::integer(1000));
    EXPECT_EQ(text_of(only_cell(exec(*live_, "SELECT 'next'"))), "next");

    // The next statement, or the catalogue, sees only its own result.
    exec(*live_, "SELECT generate_series(1, 5000)");
    EXPECT_EQ(text_of(only_cell(exec(*live_, "SELECT 'after'"))), "after");
    exec(*live_, "SELECT generate_series(1, 5000)");
    EXPECT_TRUE(live_->load_catalog().ok());

    // The cell budget: 200 columns of 800 rows keep 500 rows.
    std::string wide = "SELECT ";
    // Builds i AS c0, i AS c1 and so on up to c199.
    for (int c = 0; c < 200; ++c) {
        wide += (c == 0 ? "i AS c" : ", i AS c") + std::to_string(c);
    }
    // 500 rows of 200 columns are 100000 cells, so here the cell budget ends the result before the
    // cap of 1000 rows does.
    const ResultSet budget = exec(*live_, wide + " FROM generate_series(1, 800) i");
    EXPECT_EQ(budget.rows.size(), 500u);
    EXPECT_TRUE(budget.truncated);
    EXPECT_EQ(text_of(only_cell(exec(*live_, "SELECT 'budget'"))), "budget");
}

TEST_F(PgStatements, AConnectionTheServerEndedFailsWithoutHanging) {
    // The pid has to be read while the connection still works, because the other session needs it
    // to end this one.
    const std::string pid = text_of(only_cell(exec(*live_, "SELECT pg_backend_pid()")));
    LiveConnectionPtr other = open_pg_or_fail(pg_record());
    ASSERT_TRUE(other);
    exec(*other, "SELECT pg_terminate_backend(" + pid + ")");
    // The first statement meets the closed connection, and the later ones run on a connection
    // already known to be broken. Each has to return an error with a message and not wait for an
    // answer.
    for (const char* sql : {"SELECT 1", "CREATE TABLE never (x int)", "SELECT 2"}) {
        EXPECT_FALSE(error_of(*live_, sql).empty()) << sql;
    }
    // Loading the catalogue goes through other queries than run_statement does, so it is checked
    // separately on the dead connection.
    EXPECT_FALSE(live_->load_catalog().ok());
}

}  // namespace
}  // namespace db::test
