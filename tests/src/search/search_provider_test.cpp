/*
 * Checks what a search provider answers from a published snapshot: nothing before the first
 * publication, then capped searches, uncapped pages, and addresses that resolve only when the
 * resource carries the action. The tests change an in-memory SQLite session, publish it, and then
 * ask the provider. The provider reads the snapshot and not the session, so a change needs its own
 * publish() before it can show up in an answer.
 */
#include "search/search_provider.h"

#include <gtest/gtest.h>

#include <string>

#include "search/resource_id.h"
#include "search_fixture.h"

namespace db::search {
namespace {

using test::PublishFixture;
using velm_actions::door::ActionAddress;

TEST(DatabaseSearchProvider, FindsNothingBeforeTheFirstPublication) {
    PublishFixture f;
    f.connect_memory();
    // Created before publishing on purpose: it holds the same snapshot that f.publish() fills
    // later, so it need not be made again.
    auto provider = f.provider();
    EXPECT_EQ(provider.name(), "Database");
    EXPECT_TRUE(provider.search("").empty());
    EXPECT_TRUE(provider.query("Memory", 10).empty());
    auto page = provider.query_page("", std::nullopt, 10);
    EXPECT_TRUE(page.results.empty());
    EXPECT_FALSE(page.next);
    EXPECT_FALSE(provider.stats());
    EXPECT_FALSE(provider.cursor_is_current({}));
    EXPECT_FALSE(
        provider.resolve({connection_resource_id(f.session.connections()[0].id), "connect"}));
    EXPECT_FALSE(f.snapshot->find(connection_resource_id(f.session.connections()[0].id)));
    EXPECT_EQ(provider.placeholder(), std::nullopt);

    // The same provider finds results once a publication has succeeded.
    ASSERT_EQ(f.publish(), std::nullopt);
    auto found = provider.search("Memory");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].title, "Memory");
    EXPECT_TRUE(provider.stats());
}

// Each test starts from one published connection with a 300-column table, enough resources to pass
// the 256-result cap, and a table whose name contains a slash, which must survive being put into a
// resource id.
class ProviderTest : public ::testing::Test, protected PublishFixture {
  protected:
    void SetUp() override {
        conn_ = connect_memory();
        std::string wide = "CREATE TABLE wide (";
        // The first column gets no comma, so the list reads "c0 INTEGER, c1 INTEGER" and so on up
        // to c299.
        for (int i = 0; i < 300; ++i)
            wide += (i ? ", c" : "c") + std::to_string(i) + " INTEGER";
        run(wide + ")");
        run("CREATE TABLE \"a/b\" (id INTEGER)");
        ASSERT_EQ(publish(), std::nullopt);
    }
    // Builds ids under this test's connection; with no parts it names a resource of which the
    // connection has one, as in id("query-history").
    std::string id(std::string_view kind, std::initializer_list<std::string_view> parts = {}) {
        return part_resource_id(kind, conn_.to_string(), parts);
    }

    Uuid conn_;
};

TEST_F(ProviderTest, CapsSearchAndQueryButNotPages) {
    auto provider = this->provider();
    EXPECT_EQ(provider.search("").size(), 256u);
    // Asking for more than the cap still gives 256, while a limit below it, such as the 3 that
    // follows, is kept.
    EXPECT_EQ(provider.query("", 1000).size(), 256u);
    EXPECT_EQ(provider.query("", 3).size(), 3u);
    auto page = provider.query_page("", std::nullopt, 1000);
    // The 300 columns alone reach 300, and the tables and the connection push the count beyond it.
    // The page of 1000 holds them all, so there is no next cursor.
    EXPECT_GT(page.results.size(), 300u);
    EXPECT_FALSE(page.next);

    auto first = provider.query_page("", std::nullopt, 10);
    ASSERT_TRUE(first.next);
    EXPECT_TRUE(provider.cursor_is_current(*first.next));
    auto second = provider.query_page("", first.next, 10);
    EXPECT_EQ(second.results.size(), 10u);
    EXPECT_NE(second.results[0], first.results[0]);
    // A new publication makes old cursors stale.
    run("SELECT 1");
    ASSERT_EQ(publish(), std::nullopt);
    EXPECT_FALSE(provider.cursor_is_current(*first.next));
}

TEST_F(ProviderTest, SearchingATableNameLeadsToItsBrowseAction) {
    auto provider = this->provider();
    auto results = provider.search("a/b");
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results[0].title, "a/b");
    auto address = results[0].action_address();
    ASSERT_TRUE(address);
    // The slash belongs to the table name, so it is passed as one part and not split into two.
    EXPECT_EQ(*address, (ActionAddress{id("relation", {"main", "a/b"}), "browse"}));
    auto resource = provider.resolve(*address);
    ASSERT_TRUE(resource);
    EXPECT_EQ(resource->type, "database.table");
    EXPECT_TRUE(resource->find_action("browse"));
}

TEST_F(ProviderTest, ResolveNeedsTheResourceToCarryTheAction) {
    auto provider = this->provider();
    run("SELECT 1 AS x");
    ASSERT_EQ(publish(), std::nullopt);
    // The id must be taken now: the next query moves the result generation on, and this id then
    // names a result that is no longer published.
    const std::string rows_result =
        id("query-result", {std::to_string(session.result_generation())});
    run("SELECT 2 AS y");
    ASSERT_EQ(publish(), std::nullopt);
    const std::string latest = id("query-result", {std::to_string(session.result_generation())});

    struct Case {
        ActionAddress address;
        bool found;
    };
    // The misses cover an unknown or outdated resource as well as a resource that exists but lacks
    // the action, such as export_csv on a table.
    const Case cases[] = {
        {{latest, "export_csv"}, true},
        {{latest, "show"}, true},
        {{rows_result, "show"}, false},  // replaced by newer results
        {{id("relation", {"main", "a/b"}), "browse"}, true},
        {{id("column", {"main", "a/b", "id"}), "browse"}, true},
        {{id("relation", {"main", "a/b"}), "export_csv"}, false},
        {{id("query-history"), "run"}, false},
        {{connection_resource_id(conn_), "connect"}, true},
        {{"database", "query"}, false},  // the workspace is not published
        {{"", "browse"}, false},
    };
    for (const auto& c : cases) {
        auto r = provider.resolve(c.address);
        EXPECT_EQ(r.has_value(), c.found) << c.address.resource_id << " " << c.address.action_id;
        if (r) {
            EXPECT_EQ(r->identifier, c.address.resource_id);
        }
        // The free function has to agree with the provider for each address, found or not.
        EXPECT_EQ(resolve_address(*snapshot, c.address).has_value(), c.found);
    }

    // A result without rows carries show but not export_csv.
    PublishFixture f;
    const Uuid other = f.connect_memory();
    f.run("CREATE TABLE t (x INTEGER)");
    ASSERT_EQ(f.publish(), std::nullopt);
    // Built without id(), which would put conn_ into the address instead of the second session's
    // connection.
    const std::string update_result = part_resource_id(
        "query-result", other.to_string(), {std::to_string(f.session.result_generation())});
    EXPECT_TRUE(f.provider().resolve({update_result, "show"}));
    EXPECT_FALSE(f.provider().resolve({update_result, "export_csv"}));
}

}  // namespace
}  // namespace db::search
