// The whole-database loader on a generated 30,000-table schema (10 columns a table, a primary
// key, a foreign key on every 5th table, an index on every 3rd, a view per 50 tables) against
// the per-relation queries on a sample of its relations: the first and last of each kind, every
// 997th table, and the relations of a key and an index.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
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

constexpr int k_tables = 30000;

std::string padded(int i) {
    std::string n = std::to_string(i);
    return std::string(5 - n.size(), '0') + n;
}

std::vector<std::string> lines_of(const Relation& relation) {
    Catalog one;
    one.schemas.push_back(Schema{"public", {relation}});
    return catalog_lines(one);
}

class PgCatalog30k : public PgTest {
  protected:
    static void SetUpTestSuite() {
        PgTest::SetUpTestSuite();
        LiveConnectionPtr live = open_pg_or_fail(pg_record());
        ASSERT_TRUE(live);
        // One block per 500 tables: a transaction holding locks on all of them would exhaust
        // the server's lock table.
        for (int first = 1; first <= k_tables; first += 500) {
            exec(*live,
                 "DO $$ DECLARE n text; p text; BEGIN FOR i IN " + std::to_string(first) + ".." +
                     std::to_string(first + 499) +
                     " LOOP n := lpad(i::text, 5, '0'); p := lpad((i - 1)::text, 5, '0'); "
                     "EXECUTE format('CREATE TABLE t_%s (id integer PRIMARY KEY, parent integer "
                     "%s, name text NOT NULL, qty integer, price numeric(10,2), created "
                     "timestamp, active boolean, code varchar(20), score float8, note text)', n, "
                     "CASE WHEN i % 5 = 0 THEN 'REFERENCES t_' || p || '(id)' ELSE '' END); IF i "
                     "% 3 = 0 THEN EXECUTE format('CREATE INDEX t_%s_code ON t_%s (code)', n, "
                     "n); END IF; IF i % 50 = 0 THEN EXECUTE format('CREATE VIEW v_%s AS SELECT "
                     "id, name FROM t_%s', n, n); END IF; END LOOP; END $$");
        }
        exec(*live, "INSERT INTO t_30000 (id, name) VALUES (1, 'a'), (2, 'b')");
    }
};

TEST_F(PgCatalog30k, TheWholeDatabaseLoadAgreesWithThePerRelationQueriesOnASample) {
    PgConnPtr conn = pg_raw_connect(pg_record());
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    Outcome<Catalog> bulk = load_pg_catalog(conn.get());
    ASSERT_TRUE(bulk.ok()) << bulk.error();
    const Catalog& catalog = bulk.value();
    ASSERT_EQ(catalog.schemas.size(), 1u);
    ASSERT_EQ(catalog.table_count(), static_cast<std::size_t>(k_tables + k_tables / 50));

    std::vector<std::string> sample = {"t_00001", "t_00003", "t_00005", "t_00015",
                                       "v_00050", "t_30000", "v_30000"};
    for (int i = 997; i < k_tables; i += 997) {
        sample.push_back("t_" + padded(i));
    }
    Catalog prepared = catalog;
    prepared.prepare();
    for (const std::string& name : sample) {
        SCOPED_TRACE(name);
        const Relation* loaded = prepared.find("public", name);
        ASSERT_NE(loaded, nullptr);
        Relation reference;
        reference.name = name;
        reference.is_view = name[0] == 'v';
        const auto failed = reference::fill_pg_relation(conn.get(), "public", reference);
        ASSERT_FALSE(failed) << failed->message;
        EXPECT_EQ(first_difference(lines_of(reference), lines_of(*loaded)), "");
    }
    // Content the sample must hold, so that agreement is not over empty relations.
    const std::vector<std::string> last = lines_of(*prepared.find("public", "t_30000"));
    for (const std::string& line : {std::string("  table [t_30000] count 2"),
                                    std::string("    column [id] integer class 0 not-null pk"),
                                    std::string("    fk [parent] -> [t_29999].[id]"),
                                    std::string("    index [t_30000_code] [code]"),
                                    std::string("    column [note] text class 2")}) {
        EXPECT_NE(std::find(last.begin(), last.end(), line), last.end()) << "missing: " << line;
    }
}

}  // namespace
}  // namespace db::test
