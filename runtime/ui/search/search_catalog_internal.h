// The shared state behind every SearchCatalog handle. Internal to the catalogue and its tests.
#pragma once

#include "ui/search/search_catalog.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace velm_ui::search::provider {

// An immutable index of one refresh. Queries hold it by shared pointer, so a refresh never waits
// for a running query and a query never sees a half-built index.
struct SearchIndex {
    std::vector<SearchResult> results;  // by document number
    // Words and grams (packed_grams), sorted and distinct, in compressed rows: the documents of
    // tokens[i] are token_docs[token_offsets[i] .. token_offsets[i + 1]), ascending; likewise
    // for grams. Few large blocks, so a generation is freed quickly.
    std::vector<std::string> tokens;
    std::vector<std::uint32_t> token_offsets = {0};
    std::vector<std::uint32_t> token_docs;
    std::vector<std::uint64_t> grams;
    std::vector<std::uint32_t> gram_offsets = {0};
    std::vector<std::uint32_t> gram_docs;
};

class SearchCatalogInner {
  public:
    explicit SearchCatalogInner(std::string n) : name(std::move(n)) {}

    const std::string name;
    // Serialises refreshes, so the counter checks and the swap of one refresh are not
    // interleaved with another's. Never taken by queries.
    std::mutex refresh_mutex;
    mutable std::shared_mutex lock;
    // Guarded by `lock`.
    std::shared_ptr<const SearchIndex> index = std::make_shared<SearchIndex>();
    std::uint64_t generation = 0;
    std::uint64_t documents_indexed = 0;
};

// Lets tests reach the limits of the counters without indexing billions of documents.
void set_counters_for_testing(const SearchCatalog& catalog, std::uint64_t generation,
                              std::uint64_t documents_indexed);

}  // namespace velm_ui::search::provider
