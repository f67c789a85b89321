// Completion against the catalogues real servers report: each completion's text replaces the word
// in the statement, and the statement must then run on that server (quoting, case and qualified
// names as the engine wants them). Built twice, once per server (COMPLETION_ENGINE_PG or _MYSQL).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/sql_completion_source.h"
#include "completion/name_index.h"
#ifdef COMPLETION_ENGINE_PG
#include "pg_test_server.h"
#else
#include "mysql_test_server.h"
#endif

namespace db::test {
namespace {

namespace completion = velm_ui::widget::completion;

struct Case {
    std::string sql;  // '|' marks the caret
    std::string first;
};

// Completes at the caret, checks the first entry and runs the statement it gives.
void check(LiveConnection& live, Engine engine, const std::vector<Case>& cases) {
    Outcome<Catalog> catalog = live.load_catalog();
    ASSERT_TRUE(catalog.ok()) << catalog.error();
    db_client::app::SqlCompletionSource source;
    source.set_index(std::make_shared<const db::completion::NameIndex>(
                         db::completion::NameIndex::build(catalog.value())),
                     engine);
    for (const Case& c : cases) {
        const std::size_t caret = c.sql.find('|');
        std::string sql = c.sql;
        sql.erase(caret, 1);
        const auto proposal = source.propose(sql, caret, completion::Trigger::Explicit);
        if (c.first.empty()) {
            EXPECT_TRUE(!proposal || proposal->items.empty()) << c.sql;
            continue;
        }
        ASSERT_TRUE(proposal && !proposal->items.empty()) << c.sql;
        EXPECT_EQ(proposal->items[0].insert, c.first) << c.sql;
        sql.replace(proposal->from, proposal->to - proposal->from, proposal->items[0].insert);
        Outcome<ResultSet> ran = live.run_statement(sql);
        EXPECT_TRUE(ran.ok()) << sql << ": " << (ran.ok() ? "" : ran.error());
    }
}

#ifdef COMPLETION_ENGINE_PG
class CompletionPg : public PgTest {};

TEST_F(CompletionPg, CompletedStatementsRun) {
    LiveConnectionPtr live = open_pg_or_fail(pg_record());
    ASSERT_TRUE(live);
    for (const char* sql : {"CREATE SCHEMA sales",
                            "CREATE TABLE public.\"CustomerOrders\" (\"OrderId\" int, placed_at "
                            "timestamp)",
                            "CREATE TABLE sales.invoices (invoice_id int, \"order\" int)",
                            "CREATE VIEW public.recent_orders AS SELECT * FROM "
                            "public.\"CustomerOrders\""})
        exec(*live, sql);
    check(*live, Engine::Postgres,
          {
              {"SELECT * FROM customero|", "\"CustomerOrders\""},
              {"SELECT * FROM \"Cust|", "\"CustomerOrders\""},
              {"SELECT o.ord| FROM \"CustomerOrders\" o", "\"OrderId\""},
              {"SELECT * FROM sales.inv|", "invoices"},
              {"SELECT i.ord| FROM sales.invoices i", "\"order\""},
              {"SELECT * FROM recent_o|", "recent_orders"},
              {"SELECT 'cust|' FROM sales.invoices", ""},
          });
}
#else
class CompletionMysql : public MysqlTest {};

TEST_F(CompletionMysql, CompletedStatementsRun) {
    exec(db(), "CREATE TABLE CustomerOrders (OrderId int, `order` int)");
    check(db(), Engine::Mysql,
          {
              {"SELECT * FROM customero|", "CustomerOrders"},
              {"SELECT c.ord| FROM CustomerOrders c", "`order`"},
              {"SELECT * FROM `Cust|", "`CustomerOrders`"},
              {"SELECT \"cust|\" FROM CustomerOrders", ""},
          });
}
#endif

}  // namespace
}  // namespace db::test
