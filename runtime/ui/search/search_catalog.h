// The search catalogue: an in-memory index of search documents that one publisher refreshes whole
// and any number of threads query. A refresh builds the new index without any lock and swaps it in
// under the write lock, so queries see either the old documents or the new ones, never a mix.
#pragma once

#include "ui/search/search_result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm_ui::search::provider {

struct SearchCatalogError {
    enum class Rule {
        EmptyIdentifier,
        MissingAddress,
        MismatchedAddress,
        DuplicateIdentifier,
        TooManyDocuments,
        GenerationExhausted,
    };
    Rule rule;
    std::size_t document_index = 0;  // the refused document's position (0 for counter rules)
    std::string message;             // readable, names the document and the rule
};

// Where the next page starts. Valid only for the catalogue generation and query it came from.
struct SearchCursor {
    std::uint64_t generation = 0;
    std::uint64_t query_hash = 0;
    std::size_t offset = 0;

    std::string to_text() const;
    static std::optional<SearchCursor> from_text(std::string_view text);
    bool operator==(const SearchCursor&) const = default;
};

struct SearchPage {
    std::vector<SearchResult> results;
    std::optional<SearchCursor> next;  // absent on the last page
    std::uint64_t generation = 0;      // the catalogue generation that answered
    bool stale_cursor = false;         // the given cursor was from another generation or query
};

struct SearchStats {
    std::string name;
    std::uint64_t generation = 0;
    std::size_t documents = 0;
    std::size_t tokens = 0;               // distinct words indexed
    std::size_t grams = 0;                // distinct grams indexed
    std::uint64_t documents_indexed = 0;  // over every refresh since creation
};

class SearchCatalogInner;

// A cheap handle: copies share one catalogue.
class SearchCatalog {
  public:
    explicit SearchCatalog(std::string name);

    const std::string& name() const;

    // All or nothing: on error the catalogue keeps its previous documents and generation.
    std::optional<SearchCatalogError> refresh(const std::vector<SearchDocument>& documents) const;

    // Ranking: documents holding more query words exactly, then more query words as a word
    // prefix, then sharing more grams with the query; ties in document order. Empty text lists
    // every document in order. A stale cursor gives an empty page marked stale.
    SearchPage query_page(std::string_view text, std::optional<SearchCursor> cursor,
                          std::size_t limit) const;
    std::vector<SearchResult> query(std::string_view text, std::size_t limit) const;
    bool cursor_is_current(const SearchCursor& cursor) const;
    SearchStats stats() const;

    std::shared_ptr<SearchCatalogInner> inner() const { return inner_; }

  private:
    std::shared_ptr<SearchCatalogInner> inner_;
};

}  // namespace velm_ui::search::provider
