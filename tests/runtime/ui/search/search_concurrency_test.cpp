// Queries from several threads while another thread refreshes: every answer must come wholly from
// one refresh, never from a mix of two.
#include "ui/search/search_catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace velm_ui::search::provider;

// The tag is the fingerprint of a generation. Every document contains "shared word", so one query
// can match the whole set, while the category tells a reader which set a result came from. With
// tag "alpha" and i = 0 the identifier is "alpha0" and the text is "shared word alpha item0".
std::vector<SearchDocument> generation_docs(const std::string& tag, int count) {
    std::vector<SearchDocument> docs;
    for (int i = 0; i < count; ++i) {
        SearchDocument d;
        d.resource_id = tag + std::to_string(i);
        d.search_text = "shared word " + tag + " item" + std::to_string(i);
        d.result.title = d.resource_id;
        d.result.category = tag;
        d.result.action = SearchResult::address_text({d.resource_id, "open"});
        docs.push_back(std::move(d));
    }
    return docs;
}

TEST(SearchCatalogConcurrency, RefreshIsAllOrNothingForConcurrentQueries) {
    SearchCatalog catalog("Concurrent");
    const auto a = generation_docs("alpha", 150);
    const auto b = generation_docs("beta", 90);
    auto bad = generation_docs("broken", 40);
    bad.back().resource_id = bad.front().resource_id;  // refused: duplicate identifier
    // A truthy return means the refresh was refused. This first one runs before the readers start,
    // so an empty answer later counts as an error.
    ASSERT_FALSE(catalog.refresh(a));

    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::atomic<int> wrong_size{0};
    std::atomic<long> queries{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // The limit lies above both 150 and 90, so the result size can be compared with
                // the full generation.
                auto results = catalog.query("shared word", 1000);
                if (results.empty()) {
                    ++wrong_size;
                    continue;
                }
                const std::string& category = results.front().category;
                for (const auto& r : results) {
                    if (r.category != category)
                        ++mixed;
                }
                std::size_t expected = category == "alpha" ? a.size() : b.size();
                if (category == "broken" || results.size() != expected)
                    ++wrong_size;
                // A separate call may already see a later generation than the query did, so either
                // size is accepted here.
                auto stats = catalog.stats();
                if (stats.documents != a.size() && stats.documents != b.size())
                    ++wrong_size;
                ++queries;
            }
        });
    }
    for (int i = 0; i < 60; ++i) {
        // i = 0 installs b, so the first swap takes the catalog from 150 documents to 90.
        ASSERT_FALSE(catalog.refresh(i % 2 ? a : b));
        ASSERT_TRUE(catalog.refresh(bad));
        SearchCatalog copy = catalog;  // handles are shared between threads as well
        (void)copy.stats();
    }
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(wrong_size.load(), 0);
    EXPECT_GT(queries.load(), 0);
    // One initial refresh plus 60 accepted ones in the loop; the 60 refused ones must not advance
    // the number.
    EXPECT_EQ(catalog.stats().generation, 61u);
}

}  // namespace
