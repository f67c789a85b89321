// Providers read the snapshot from other threads while the window publishes: every answer is
// from one whole publication, never a mix, and nothing races.
#include "search/resource_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "search/search_provider.h"

namespace db::search {
namespace {

using velm_actions::resource::ActionSpec;
using velm_actions::resource::ResourceDescription;
using namespace velm_ui::search::provider;

// Publication `round`: resources "r{round}/{i}" titled with the round, each with one action.
void publish_round(ResourceSnapshot& snapshot, const SearchCatalog& catalog, int round) {
    ResourceMap resources;
    std::vector<SearchDocument> documents;
    for (int i = 0; i < 50; ++i) {
        ResourceDescription r;
        r.identifier = "r" + std::to_string(round) + "/" + std::to_string(i);
        r.title = "round " + std::to_string(round);
        // The action id "go" has to match the one in the document's address below, or the readers'
        // search results would never resolve.
        r.actions.push_back(ActionSpec::typed("go", "Go", {"kind", "{}"}));
        SearchDocument d;
        d.resource_id = r.identifier;
        d.search_text = "item round" + std::to_string(round);
        d.result.title = r.title;
        d.result.category = "Database";
        d.result.action = SearchResult::address_text({r.identifier, "go"});
        documents.push_back(std::move(d));
        // This moves r away, so it comes after the document has copied the identifier and title.
        resources.emplace(r.identifier, std::move(r));
    }
    // The index is refreshed before the store, so the catalogue handed over already describes this
    // round's resources. A truthy return counts as failure.
    ASSERT_FALSE(refresh_search_index(catalog, documents));
    snapshot.store("round " + std::to_string(round), std::move(resources), catalog);
}

TEST(ResourceSnapshotThreads, ReadersSeeWholePublications) {
    auto snapshot = std::make_shared<ResourceSnapshot>();
    SearchCatalog catalog("Database");
    std::atomic<bool> done{false};
    std::atomic<int> resolved{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            // Each reader has its own provider, but all of them share the one snapshot being
            // replaced.
            DatabaseSearchProvider provider(snapshot);
            while (!done) {
                for (const auto& result : provider.search("item")) {
                    auto address = result.action_address();
                    // Inside the lambda a failed assertion returns from this reader only; the
                    // publishing loop goes on.
                    ASSERT_TRUE(address);
                    // A newer publication may have replaced the resource since the search.
                    if (auto r = provider.resolve(*address)) {
                        EXPECT_EQ(r->identifier, address->resource_id);
                        ++resolved;
                    }
                }
                (void)provider.stats();
            }
        });
    }
    for (int round = 0; round < 200; ++round)
        publish_round(*snapshot, catalog, round);
    // Readers loop until this is set. They must be joined before the function returns, because
    // they use its locals by reference.
    done = true;
    for (auto& t : readers)
        t.join();
    // Rounds run from 0 to 199, and each store replaces the previous one whole: 50 resources
    // remain, not 50 per round, and nothing of round 198 is left.
    EXPECT_EQ(snapshot->fingerprint(), "round 199");
    EXPECT_EQ(snapshot->resource_count(), 50u);
    EXPECT_FALSE(snapshot->find("r198/0"));
    EXPECT_TRUE(snapshot->resolve({"r199/0", "go"}));
}

}  // namespace
}  // namespace db::search
