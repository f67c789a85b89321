// The publisher on a generated 30,000-table catalogue (300,000 columns): built on its thread, the
// search finds the last table and its columns; the newest of several inputs is the one that
// stays; a small catalogue is still published before publish returns.
#include "search/publisher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "search_fixture.h"

namespace db::search::test {
namespace {

constexpr int k_tables = 30000;
const char* const k_columns[] = {"id",      "parent", "name", "qty",   "price",
                                 "created", "active", "code", "score", "note"};

std::string table_name(int i) {
    return "t_" + std::to_string(i);
}

CatalogPtr generated(int tables, const std::string& suffix = {}) {
    Schema schema{"main", {}};
    schema.relations.reserve(static_cast<std::size_t>(tables));
    for (int i = 1; i <= tables; ++i) {
        Relation relation;
        relation.name = table_name(i) + suffix;
        for (const char* name : k_columns) {
            Column column;
            column.name = name;
            column.data_type = "text";
            column.type_class = type_class_of(column.data_type);
            relation.columns.push_back(std::move(column));
        }
        schema.relations.push_back(std::move(relation));
    }
    Catalog catalog;
    catalog.schemas.push_back(std::move(schema));
    return share_catalog(std::move(catalog));
}

std::vector<std::string> titles(const std::vector<velm_ui::search::provider::SearchResult>& found) {
    std::vector<std::string> out;
    for (const auto& r : found) {
        out.push_back(r.title + " | " + r.subtitle.value_or(""));
    }
    return out;
}

bool holds(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(Publisher, ABigCatalogueIsPublishedOnItsThreadAndTheNewestInputWins) {
    PublishFixture f;
    f.connect_memory("Big");
    Publisher publisher(f.snapshot, catalogue_actions(), Publisher::k_inline_documents);

    PublishInput first(f.session, f.saved);
    first.catalog = generated(k_tables, "_old");
    PublishInput second(f.session, f.saved);
    second.catalog = generated(k_tables);
    const std::string wanted = publication_fingerprint(second);
    EXPECT_EQ(publisher.publish(std::move(first)), std::nullopt);
    EXPECT_EQ(publisher.publish(std::move(second)), std::nullopt);
    EXPECT_TRUE(publisher.busy() || f.snapshot->fingerprint() == wanted);
    publisher.wait();
    EXPECT_FALSE(publisher.busy());
    EXPECT_EQ(publisher.take_error(), std::nullopt);
    ASSERT_EQ(f.snapshot->fingerprint(), wanted);

    DatabaseSearchProvider provider = f.provider();
    const std::string last = table_name(k_tables);
    const auto tables = titles(provider.query(last, 20));
    EXPECT_TRUE(holds(tables, last + " | main." + last)) << ::testing::PrintToString(tables);
    EXPECT_FALSE(
        holds(titles(provider.query(last + "_old", 20)), last + "_old | main." + last + "_old"));
    for (const char* column : k_columns) {
        const auto found = titles(provider.query(last + " " + column, 20));
        EXPECT_TRUE(holds(found, std::string(column) + " | main." + last + " \xC2\xB7 text"))
            << column << ": " << ::testing::PrintToString(found);
    }
    // The same content again (another copy of it) is neither rebuilt nor queued.
    PublishInput same(f.session, f.saved);
    same.catalog = generated(k_tables);
    EXPECT_EQ(publisher.publish(std::move(same)), std::nullopt);
    EXPECT_FALSE(publisher.busy());
    // A small catalogue replacing the big publication still lands (built where freeing the big
    // one does not stall the caller).
    PublishInput small(f.session, f.saved);
    const std::string small_fingerprint = publication_fingerprint(small);
    EXPECT_EQ(publisher.publish(std::move(small)), std::nullopt);
    publisher.wait();
    EXPECT_EQ(f.snapshot->fingerprint(), small_fingerprint);
    EXPECT_FALSE(holds(titles(provider.query(last, 20)), last + " | main." + last));
}

TEST(Publisher, ASmallCatalogueIsPublishedBeforePublishReturns) {
    PublishFixture f;
    f.connect_memory("Small");
    f.run("CREATE TABLE little (a INTEGER, b TEXT)");
    Publisher publisher(f.snapshot, catalogue_actions());
    PublishInput input(f.session, f.saved);
    const std::string wanted = publication_fingerprint(input);
    EXPECT_EQ(publisher.publish(std::move(input)), std::nullopt);
    EXPECT_FALSE(publisher.busy());
    EXPECT_EQ(f.snapshot->fingerprint(), wanted);
    EXPECT_FALSE(f.provider().query("little", 5).empty());
}

}  // namespace
}  // namespace db::search::test
