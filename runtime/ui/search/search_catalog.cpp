#include "ui/search/search_catalog.h"

#include "ui/search/normalize.h"
#include "ui/search/normalize_internal.h"
#include "ui/search/search_catalog_internal.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>
#include <variant>

namespace velm_ui::search::provider {
namespace {

std::uint64_t hash_text(std::string_view s) {
    std::uint64_t h = 1469598103934665603ULL;
    for (char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    return h;
}

std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

SearchCatalogError refusal(SearchCatalogError::Rule rule, std::size_t index, std::string message) {
    return SearchCatalogError{rule, index, std::move(message)};
}

using Postings = std::unordered_map<std::string, std::vector<std::uint32_t>>;

// Moves postings into parallel vectors sorted by key, for binary and prefix search.
void sorted_postings(Postings&& postings, std::vector<std::string>& keys,
                     std::vector<std::vector<std::uint32_t>>& docs) {
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> sorted(
        std::make_move_iterator(postings.begin()), std::make_move_iterator(postings.end()));
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    keys.reserve(sorted.size());
    docs.reserve(sorted.size());
    for (auto& [key, list] : sorted) {
        keys.push_back(std::move(key));
        docs.push_back(std::move(list));
    }
}

// Builds the index of `documents`, or the first refusal in list order.
std::variant<std::shared_ptr<const SearchIndex>, SearchCatalogError> build_index(
    const std::vector<SearchDocument>& documents) {
    using Rule = SearchCatalogError::Rule;
    auto index = std::make_shared<SearchIndex>();
    index->results.reserve(documents.size());
    std::unordered_map<std::string_view, std::size_t> seen;
    std::unordered_map<std::string, std::vector<std::uint32_t>> tokens;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> gram_pairs;
    tokens.reserve(documents.size() * 2);
    gram_pairs.reserve(documents.size() * 16);
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const SearchDocument& doc = documents[i];
        std::string where = "search document " + std::to_string(i);
        if (doc.resource_id.empty()) {
            return refusal(Rule::EmptyIdentifier, i, where + " has an empty resource identifier");
        }
        where += " (" + quoted(doc.resource_id) + ")";
        auto address = doc.result.action_address();
        if (!address) {
            return refusal(Rule::MissingAddress, i, where + " has no action address");
        }
        if (address->resource_id != doc.resource_id) {
            return refusal(
                Rule::MismatchedAddress, i,
                where + " has an action address for the resource " + quoted(address->resource_id));
        }
        std::string normalized = normalize_search_text(doc.search_text);
        auto doc_number = static_cast<std::uint32_t>(i);
        for (std::string& t : index_tokens(normalized))
            tokens[std::move(t)].push_back(doc_number);
        for (std::uint64_t g : packed_grams(normalized))
            gram_pairs.emplace_back(g, doc_number);
        auto [it, fresh] = seen.emplace(doc.resource_id, i);
        if (!fresh) {
            return refusal(Rule::DuplicateIdentifier, i,
                           where + " repeats the resource identifier of search document " +
                               std::to_string(it->second));
        }
        index->results.push_back(doc.result);
    }
    sorted_postings(std::move(tokens), index->tokens, index->token_docs);
    // Sorting the (gram, document) pairs lists each gram's documents in ascending order.
    std::sort(gram_pairs.begin(), gram_pairs.end());
    index->gram_docs.reserve(gram_pairs.size());
    for (const auto& [gram, doc] : gram_pairs) {
        if (index->grams.empty() || index->grams.back() != gram) {
            index->grams.push_back(gram);
            index->gram_offsets.push_back(static_cast<std::uint32_t>(index->gram_docs.size()));
        }
        index->gram_docs.push_back(doc);
    }
    index->gram_offsets.push_back(static_cast<std::uint32_t>(index->gram_docs.size()));
    return std::shared_ptr<const SearchIndex>(std::move(index));
}

// One candidate's rank: more exact words, then more prefix words, then more shared grams.
struct Ranked {
    std::uint32_t exact;
    std::uint32_t prefix;
    std::uint32_t overlap;
    std::uint32_t doc;
};

bool ranks_before(const Ranked& a, const Ranked& b) {
    if (a.exact != b.exact)
        return a.exact > b.exact;
    if (a.prefix != b.prefix)
        return a.prefix > b.prefix;
    if (a.overlap != b.overlap)
        return a.overlap > b.overlap;
    return a.doc < b.doc;
}

const std::vector<std::uint32_t>* find_docs(const std::vector<std::string>& keys,
                                            const std::vector<std::vector<std::uint32_t>>& docs,
                                            std::string_view key) {
    auto it = std::lower_bound(keys.begin(), keys.end(), key);
    if (it == keys.end() || *it != key)
        return nullptr;
    return &docs[static_cast<std::size_t>(it - keys.begin())];
}

std::vector<Ranked> rank(const SearchIndex& index, std::string_view normalized) {
    const auto n = static_cast<std::uint32_t>(index.results.size());
    std::vector<Ranked> ranked;
    if (normalized.empty()) {
        ranked.reserve(n);
        for (std::uint32_t d = 0; d < n; ++d)
            ranked.push_back({0, 0, 0, d});
        return ranked;
    }
    std::vector<std::uint32_t> exact(n, 0), prefix(n, 0), overlap(n, 0), seen(n, 0);
    std::vector<std::string> tokens = index_tokens(normalized);
    for (std::size_t qi = 0; qi < tokens.size(); ++qi) {
        const std::string& q = tokens[qi];
        const auto mark = static_cast<std::uint32_t>(qi + 1);
        if (auto* docs = find_docs(index.tokens, index.token_docs, q)) {
            for (std::uint32_t d : *docs) {
                ++exact[d];
                seen[d] = mark;
            }
        }
        // Every longer word starting with q sorts right after q.
        auto it = std::upper_bound(index.tokens.begin(), index.tokens.end(), q);
        for (; it != index.tokens.end() && it->compare(0, q.size(), q) == 0; ++it) {
            for (std::uint32_t d :
                 index.token_docs[static_cast<std::size_t>(it - index.tokens.begin())]) {
                if (seen[d] == mark)
                    continue;
                ++prefix[d];
                seen[d] = mark;
            }
        }
    }
    std::vector<std::uint64_t> grams = packed_grams(normalized);
    for (std::uint64_t g : grams) {
        auto it = std::lower_bound(index.grams.begin(), index.grams.end(), g);
        if (it == index.grams.end() || *it != g)
            continue;
        auto row = static_cast<std::size_t>(it - index.grams.begin());
        for (auto k = index.gram_offsets[row]; k < index.gram_offsets[row + 1]; ++k)
            ++overlap[index.gram_docs[k]];
    }
    // Grams alone match when the document shares at least half of the query's grams, which finds
    // inner parts of words ("bums" in "albums") without letting one shared gram match.
    const auto half = static_cast<std::uint32_t>(grams.size());
    for (std::uint32_t d = 0; d < n; ++d) {
        bool by_grams = half > 0 && overlap[d] * 2 >= half;
        if (exact[d] > 0 || prefix[d] > 0 || by_grams) {
            ranked.push_back({exact[d], prefix[d], overlap[d], d});
        }
    }
    return ranked;
}

}  // namespace

void set_counters_for_testing(const SearchCatalog& catalog, std::uint64_t generation,
                              std::uint64_t documents_indexed) {
    auto inner = catalog.inner();
    std::unique_lock lock(inner->lock);
    inner->generation = generation;
    inner->documents_indexed = documents_indexed;
}

std::string SearchCursor::to_text() const {
    return std::to_string(generation) + "." + std::to_string(query_hash) + "." +
           std::to_string(offset);
}

std::optional<SearchCursor> SearchCursor::from_text(std::string_view text) {
    SearchCursor c;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    auto field = [&](auto& out, bool last) {
        auto [next, ec] = std::from_chars(p, end, out);
        if (ec != std::errc() || next == p)
            return false;
        p = next;
        if (last)
            return p == end;
        if (p == end || *p != '.')
            return false;
        ++p;
        return true;
    };
    if (!field(c.generation, false) || !field(c.query_hash, false) || !field(c.offset, true)) {
        return std::nullopt;
    }
    return c;
}

SearchCatalog::SearchCatalog(std::string name)
    : inner_(std::make_shared<SearchCatalogInner>(std::move(name))) {}

const std::string& SearchCatalog::name() const {
    return inner_->name;
}

std::optional<SearchCatalogError> SearchCatalog::refresh(
    const std::vector<SearchDocument>& documents) const {
    using Rule = SearchCatalogError::Rule;
    std::lock_guard serial(inner_->refresh_mutex);
    std::uint64_t generation;
    std::uint64_t indexed;
    {
        std::shared_lock lock(inner_->lock);
        generation = inner_->generation;
        indexed = inner_->documents_indexed;
    }
    const std::string who = "search catalogue " + quoted(inner_->name);
    if (generation == std::numeric_limits<std::uint64_t>::max()) {
        return refusal(Rule::GenerationExhausted, 0,
                       who + " cannot be refreshed again: its generation counter is exhausted");
    }
    if (documents.size() > std::numeric_limits<std::uint32_t>::max() ||
        documents.size() > std::numeric_limits<std::uint64_t>::max() - indexed) {
        return refusal(
            Rule::TooManyDocuments, 0,
            who + " cannot count " + std::to_string(documents.size()) + " more documents");
    }
    auto built = build_index(documents);
    if (auto* error = std::get_if<SearchCatalogError>(&built))
        return std::move(*error);
    auto index = std::get<std::shared_ptr<const SearchIndex>>(std::move(built));
    {
        std::unique_lock lock(inner_->lock);
        inner_->index.swap(index);
        inner_->generation = generation + 1;
        inner_->documents_indexed = indexed + documents.size();
    }
    // The previous index is released here, outside the lock.
    return std::nullopt;
}

SearchPage SearchCatalog::query_page(std::string_view text, std::optional<SearchCursor> cursor,
                                     std::size_t limit) const {
    std::shared_ptr<const SearchIndex> index;
    SearchPage page;
    {
        std::shared_lock lock(inner_->lock);
        index = inner_->index;
        page.generation = inner_->generation;
    }
    std::string normalized = normalize_search_text(text);
    const std::uint64_t query_hash = hash_text(normalized);
    std::size_t offset = 0;
    if (cursor) {
        if (cursor->generation != page.generation || cursor->query_hash != query_hash) {
            page.stale_cursor = true;
            return page;
        }
        offset = cursor->offset;
    }
    std::vector<Ranked> ranked = rank(*index, normalized);
    if (offset >= ranked.size() || limit == 0)
        return page;
    const std::size_t end = offset + std::min(limit, ranked.size() - offset);
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(end),
                      ranked.end(), ranks_before);
    page.results.reserve(end - offset);
    for (std::size_t i = offset; i < end; ++i) {
        const Ranked& r = ranked[i];
        SearchResult result = index->results[r.doc];
        result.score = static_cast<double>(r.exact) * 1e8 + static_cast<double>(r.prefix) * 1e4 +
                       static_cast<double>(r.overlap);
        page.results.push_back(std::move(result));
    }
    if (end < ranked.size())
        page.next = SearchCursor{page.generation, query_hash, end};
    return page;
}

std::vector<SearchResult> SearchCatalog::query(std::string_view text, std::size_t limit) const {
    return query_page(text, std::nullopt, limit).results;
}

bool SearchCatalog::cursor_is_current(const SearchCursor& cursor) const {
    std::shared_lock lock(inner_->lock);
    return cursor.generation == inner_->generation;
}

SearchStats SearchCatalog::stats() const {
    std::shared_lock lock(inner_->lock);
    return SearchStats{inner_->name,
                       inner_->generation,
                       inner_->index->results.size(),
                       inner_->index->tokens.size(),
                       inner_->index->grams.size(),
                       inner_->documents_indexed};
}

}  // namespace velm_ui::search::provider
