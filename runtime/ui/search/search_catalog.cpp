/*
 * Builds an immutable inverted index from a list of documents and answers ranked, paged queries
 * from it. A refresh checks each document, folds its text, numbers its distinct words and grams in
 * hash tables, then sorts the keys and lays their document lists out as compressed rows. A query
 * takes a shared reference to the current index under a brief lock and does its matching, ranking
 * and copying without one. Because a published index is not modified, a running query can finish
 * on it while a refresh swaps in another. The generation number ties index and cursors together:
 * it rises with each successful refresh, which makes earlier cursors stale.
 */
#include "ui/search/search_catalog.h"

#include "ui/search/normalize.h"
#include "ui/search/normalize_internal.h"
#include "ui/search/search_catalog_internal.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <variant>

namespace velm_ui::search::provider {
namespace {

// Xors in one byte at a time and multiplies, with unsigned wrap-around. The value leaves the
// process inside cursor text, so it is computed here rather than with std::hash, whose result may
// differ between library builds or runs.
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

// Open addressing over dense ids 0, 1, 2...: the caller keeps the keys, the table only their
// hashes, so one table serves words, grams and identifiers without a node per key.
class IdTable {
  public:
    // The capacity must be a power of two, since probing wraps with a mask. It is at least twice
    // `expected`, so that many keys fit without growing: 20 keys get 64 slots, as 32 is less than
    // 40.
    explicit IdTable(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2)
            capacity <<= 1;
        slots_.assign(capacity, Slot{});
    }

    std::uint32_t size() const { return size_; }

    // The id of the key `same` accepts among those with this hash; a new key gets id size().
    template <class Same>
    std::uint32_t find_or_add(std::uint64_t hash, Same&& same) {
        // Keeps at least half of the slots empty. This keeps probe runs short and guarantees that
        // the endless loop below meets an empty slot.
        if ((static_cast<std::size_t>(size_) + 1) * 2 > slots_.size())
            grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.id == k_empty) {
                // The caller must store the new key under this id before the next lookup, because
                // `same` may then be asked about it.
                slot = Slot{hash, size_};
                return size_++;
            }
            // Comparing the stored hash first spares most calls of `same`; `same` still decides,
            // since different keys can share a hash.
            if (slot.hash == hash && same(slot.id))
                return slot.id;
        }
    }

  private:
    // Marks a free slot, so no key may ever be given this id.
    static constexpr std::uint32_t k_empty = std::numeric_limits<std::uint32_t>::max();
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t id = k_empty;
    };

    void grow() {
        // After the swap `slots_` is the empty table of double size and `old` holds the entries to
        // move.
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.id == k_empty)
                continue;
            std::size_t i = slot.hash & mask;
            // The entries are known to be distinct, so the first free slot will do. The stored
            // hashes make this possible without the caller's keys.
            while (slots_[i].id != k_empty)
                i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::uint32_t size_ = 0;
};

// IdTable picks slots by the low bits, and the low bits of the product depend only on the low bits
// of the gram, that is, on its last character. Folding the high bits down spreads grams that end
// alike.
std::uint64_t hash_gram(std::uint64_t gram) {
    std::uint64_t h = gram * 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 29);
}

// Distinct keys, each with the documents that hold it, listed as (key id, document) pairs in
// document order.
struct Postings {
    std::vector<std::uint32_t> last_doc;  // by key id: the last document listed, to skip repeats
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;

    // `key` must be a known id or exactly the next new one, and documents must arrive in ascending
    // order. Only the last document is remembered, so this order is what keeps a repeated word
    // from listing its document twice.
    void add(std::uint32_t key, std::uint32_t doc) {
        if (key == last_doc.size()) {
            last_doc.push_back(doc);
        } else if (last_doc[key] == doc) {
            return;
        } else {
            last_doc[key] = doc;
        }
        pairs.emplace_back(key, doc);
    }

    // Compressed rows in the order of `order` (key ids): the documents of order[r] become
    // docs[offsets[r] .. offsets[r + 1]), still ascending since pairs come in document order.
    void rows(const std::vector<std::uint32_t>& order, std::vector<std::uint32_t>& offsets,
              std::vector<std::uint32_t>& docs) const {
        // The inverse of `order`: from key id to row number.
        std::vector<std::uint32_t> row_of(order.size());
        for (std::uint32_t r = 0; r < order.size(); ++r)
            row_of[order[r]] = r;
        // Counts go one place to the right, so the running sum turns them into row starts: rows of
        // 2 and 1 documents give 0, 2, 3. The extra last entry lets readers use offsets[r + 1] for
        // the last row too.
        offsets.assign(order.size() + 1, 0);
        for (const auto& pair : pairs)
            ++offsets[row_of[pair.first] + 1];
        for (std::size_t r = 0; r < order.size(); ++r)
            offsets[r + 1] += offsets[r];
        // The next free position in each row. It is a copy, because `offsets` itself has to keep
        // the row starts.
        std::vector<std::uint32_t> next(offsets.begin(), offsets.end() - 1);
        docs.resize(pairs.size());
        for (const auto& [key, doc] : pairs)
            docs[next[row_of[key]]++] = doc;
    }
};

std::vector<std::uint32_t> identity(std::size_t n) {
    std::vector<std::uint32_t> ids(n);
    for (std::uint32_t i = 0; i < n; ++i)
        ids[i] = i;
    return ids;
}

// True when the address text plainly names `resource_id`: no escape anywhere and the first
// separator right after the identifier, so decoding could neither fail nor give another resource.
// Anything else goes through the full decoding.
bool plainly_addresses(std::string_view action, std::string_view resource_id) {
    if (action.substr(0, k_action_address_prefix.size()) != k_action_address_prefix)
        return false;
    action.remove_prefix(k_action_address_prefix.size());
    // An identifier that itself contains '#' fails this test, as the first '#' then comes too
    // early, and takes the full decoding.
    return action.substr(0, resource_id.size()) == resource_id &&
           action.find('#') == resource_id.size() && action.find('%') == std::string_view::npos;
}

std::string document_name(const SearchDocument& doc, std::size_t i) {
    return "search document " + std::to_string(i) + " (" + quoted(doc.resource_id) + ")";
}

// Builds the index of `documents`, or the first refusal in list order. The results are copied
// one after another into fresh blocks, which keeps the ones a query copies out close together.
std::variant<std::shared_ptr<const SearchIndex>, SearchCatalogError> build_index(
    const std::vector<SearchDocument>& documents) {
    using Rule = SearchCatalogError::Rule;
    auto index = std::make_shared<SearchIndex>();
    index->results.reserve(documents.size());
    IdTable seen(documents.size());
    IdTable token_ids(1024);
    IdTable gram_ids(4096);
    std::vector<std::string> token_keys;   // by token id
    std::vector<std::uint64_t> gram_keys;  // by gram id
    Postings tokens;
    Postings grams;
    tokens.pairs.reserve(documents.size() * 4);
    grams.pairs.reserve(documents.size() * 24);
    std::string normalized;
    SplitWords split;
    // These hashes live only as long as the tables of this build, so the library's own hash will
    // do here, unlike for cursors.
    const std::hash<std::string_view> hash_text_view;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const SearchDocument& doc = documents[i];
        if (doc.resource_id.empty()) {
            return refusal(
                Rule::EmptyIdentifier, i,
                "search document " + std::to_string(i) + " has an empty resource identifier");
        }
        // The cheap text test avoids decoding the usual address. When it fails nothing is decided
        // yet: the decoded address may still name the right resource.
        if (!plainly_addresses(doc.result.action, doc.resource_id)) {
            auto address = doc.result.action_address();
            if (!address) {
                return refusal(Rule::MissingAddress, i,
                               document_name(doc, i) + " has no action address");
            }
            if (address->resource_id != doc.resource_id) {
                return refusal(Rule::MismatchedAddress, i,
                               document_name(doc, i) + " has an action address for the resource " +
                                   quoted(address->resource_id));
            }
        }
        const std::string_view id = doc.resource_id;
        // Each accepted document adds one identifier and a repeat ends the build, so a new
        // identifier's id equals i. Another value is the position of the document that used it
        // first, which the message reports.
        const std::uint32_t first = seen.find_or_add(
            hash_text_view(id), [&](std::uint32_t k) { return documents[k].resource_id == id; });
        if (first != i) {
            return refusal(Rule::DuplicateIdentifier, i,
                           document_name(doc, i) +
                               " repeats the resource identifier of search document " +
                               std::to_string(first));
        }
        normalize_search_text_into(doc.search_text, normalized);
        split_words(normalized, split);
        // Fits because refresh refuses lists longer than 32 bits can count before it calls
        // build_index.
        const auto doc_number = static_cast<std::uint32_t>(i);
        std::uint32_t begin = 0;
        for (std::size_t w = 0; w < split.words.size(); ++w) {
            const std::string_view word = split.words[w];
            const std::uint32_t t = token_ids.find_or_add(
                hash_text_view(word), [&](std::uint32_t k) { return token_keys[k] == word; });
            // An id equal to the number of keys means the word is new. It is copied into a string,
            // since `word` points into `normalized`, which the next document overwrites.
            if (t == token_keys.size())
                token_keys.emplace_back(word);
            tokens.add(t, doc_number);
            const std::uint32_t end = split.ends[w];
            // Walks the code points of this word only, under the same rule as packed_grams, so
            // that query grams can find these.
            for (std::uint32_t k = begin; k + 2 < end; ++k) {
                const std::uint64_t gram = pack_gram(&split.code_points[k]);
                const std::uint32_t g = gram_ids.find_or_add(
                    hash_gram(gram), [&](std::uint32_t key) { return gram_keys[key] == gram; });
                if (g == gram_keys.size())
                    gram_keys.push_back(gram);
                grams.add(g, doc_number);
            }
            begin = end;
        }
        // One result per document, in list order, so that a document number in the postings is
        // also the position in `results`.
        index->results.push_back(doc.result);
    }
    std::vector<std::uint32_t> token_order = identity(token_keys.size());
    // Sorted words are what the binary search and the prefix scan in rank rely on. The ids are
    // sorted instead of the strings because the postings refer to ids.
    std::sort(token_order.begin(), token_order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return token_keys[a] < token_keys[b]; });
    index->tokens.reserve(token_order.size());
    // Moving empties the keys by id, so this has to come after the sort that compares them. The
    // rows need only the order.
    for (std::uint32_t t : token_order)
        index->tokens.push_back(std::move(token_keys[t]));
    tokens.rows(token_order, index->token_offsets, index->token_docs);
    std::vector<std::uint32_t> gram_order = identity(gram_keys.size());
    std::sort(gram_order.begin(), gram_order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return gram_keys[a] < gram_keys[b]; });
    index->grams.reserve(gram_order.size());
    for (std::uint32_t g : gram_order)
        index->grams.push_back(gram_keys[g]);
    grams.rows(gram_order, index->gram_offsets, index->gram_docs);
    return std::shared_ptr<const SearchIndex>(std::move(index));
}

// One candidate's rank: more exact words, then more prefix words, then more shared grams.
struct Ranked {
    std::uint32_t exact;
    std::uint32_t prefix;
    std::uint32_t overlap;
    std::uint32_t doc;
};

// The document number settles ties, so no two candidates compare equal. Pages depend on this:
// partial_sort is not stable, and each page ranks afresh.
bool ranks_before(const Ranked& a, const Ranked& b) {
    if (a.exact != b.exact)
        return a.exact > b.exact;
    if (a.prefix != b.prefix)
        return a.prefix > b.prefix;
    if (a.overlap != b.overlap)
        return a.overlap > b.overlap;
    return a.doc < b.doc;
}

template <class F>
void for_each_token_doc(const SearchIndex& index, std::size_t row, F&& f) {
    for (auto k = index.token_offsets[row]; k < index.token_offsets[row + 1]; ++k)
        f(index.token_docs[k]);
}

// Returns the matching documents unsorted, in document order. Empty text matches every document
// with zero counts, whereas text without a word, such as "!!!", matches none.
std::vector<Ranked> rank(const SearchIndex& index, std::string_view normalized) {
    const auto n = static_cast<std::uint32_t>(index.results.size());
    std::vector<Ranked> ranked;
    if (normalized.empty()) {
        ranked.reserve(n);
        for (std::uint32_t d = 0; d < n; ++d)
            ranked.push_back({0, 0, 0, d});
        return ranked;
    }
    // One counter per document for this query; `seen` holds the mark of the last query word that
    // counted for the document.
    std::vector<std::uint32_t> exact(n, 0), prefix(n, 0), overlap(n, 0), seen(n, 0);
    std::vector<std::string> tokens = index_tokens(normalized);
    for (std::size_t qi = 0; qi < tokens.size(); ++qi) {
        const std::string& q = tokens[qi];
        // Starts at 1 because 0 means not seen yet. A new mark for each word saves clearing `seen`
        // between words.
        const auto mark = static_cast<std::uint32_t>(qi + 1);
        auto it = std::lower_bound(index.tokens.begin(), index.tokens.end(), q);
        if (it != index.tokens.end() && *it == q) {
            for_each_token_doc(index, static_cast<std::size_t>(it - index.tokens.begin()),
                               [&](std::uint32_t d) {
                                   // Needs no check of `seen`, as a word's row lists a document
                                   // once.
                                   ++exact[d];
                                   seen[d] = mark;
                               });
            ++it;
        }
        // Every longer word starting with q sorts right after q.
        for (; it != index.tokens.end() && it->compare(0, q.size(), q) == 0; ++it) {
            for_each_token_doc(index, static_cast<std::size_t>(it - index.tokens.begin()),
                               [&](std::uint32_t d) {
                                   // A query word counts once per document, and an exact hit takes
                                   // precedence: for the query "al", a document with "al", "album"
                                   // and "alps" gets exact 1 and prefix 0.
                                   if (seen[d] == mark)
                                       return;
                                   ++prefix[d];
                                   seen[d] = mark;
                               });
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

// Replaces the counters and leaves the index alone. It does not take refresh_mutex, so it must not
// run beside a refresh, which would write back counts based on the values it read earlier.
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

// Accepts just the form that to_text writes: "7.99.20" gives generation 7, hash 99 and offset 20.
// Empty fields, signs, spaces, overflowing numbers and trailing text give nullopt.
std::optional<SearchCursor> SearchCursor::from_text(std::string_view text) {
    SearchCursor c;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    // Parses one number at `p` and moves `p` past it and its dot, so the calls must be made in
    // field order. The last field has to end exactly at the end of the text.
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

// Returns a reference without locking, so the name must not change after construction.
const std::string& SearchCatalog::name() const {
    return inner_->name;
}

std::optional<SearchCatalogError> SearchCatalog::refresh(
    const std::vector<SearchDocument>& documents) const {
    using Rule = SearchCatalogError::Rule;
    // Held for the whole refresh, so that the counters read below are not overtaken by another
    // refresh. Queries do not take this mutex and carry on during the build.
    std::lock_guard serial(inner_->refresh_mutex);
    std::uint64_t generation;
    std::uint64_t indexed;
    {
        std::shared_lock lock(inner_->lock);
        generation = inner_->generation;
        indexed = inner_->documents_indexed;
    }
    const std::string who = "search catalogue " + quoted(inner_->name);
    // Wrapping round to 0 would let cursors of long-gone generations look current again.
    if (generation == std::numeric_limits<std::uint64_t>::max()) {
        return refusal(Rule::GenerationExhausted, 0,
                       who + " cannot be refreshed again: its generation counter is exhausted");
    }
    // Document numbers are 32 bits wide. The second test subtracts instead of adding, so that the
    // check on the running total cannot itself overflow.
    if (documents.size() > std::numeric_limits<std::uint32_t>::max() ||
        documents.size() > std::numeric_limits<std::uint64_t>::max() - indexed) {
        return refusal(
            Rule::TooManyDocuments, 0,
            who + " cannot count " + std::to_string(documents.size()) + " more documents");
    }
    // The slow part runs without inner_->lock. Nothing shared has been changed so far, so a
    // refusal can simply be returned.
    auto built = build_index(documents);
    if (auto* error = std::get_if<SearchCatalogError>(&built))
        return std::move(*error);
    auto index = std::get<std::shared_ptr<const SearchIndex>>(std::move(built));
    {
        // Index and counters change under one exclusive lock, so a reader cannot pair the new
        // index with the old generation.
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
        // The copied pointer keeps this index alive even if a refresh replaces it before the query
        // ends. The generation is read under the same lock and therefore belongs to it.
        index = inner_->index;
        page.generation = inner_->generation;
    }
    std::string normalized = normalize_search_text(text);
    // Hashes the normalised text, so a cursor stays usable when only case, accents or spacing of
    // the query differ.
    const std::uint64_t query_hash = hash_text(normalized);
    std::size_t offset = 0;
    if (cursor) {
        // An offset has meaning only within one ranking, so both the index generation and the
        // query must match before it is used.
        if (cursor->generation != page.generation || cursor->query_hash != query_hash) {
            page.stale_cursor = true;
            return page;
        }
        offset = cursor->offset;
    }
    std::vector<Ranked> ranked = rank(*index, normalized);
    // The page stays empty and has no next cursor, also when a limit of 0 hides existing matches.
    if (offset >= ranked.size() || limit == 0)
        return page;
    // Taking the minimum before adding keeps a huge limit from overflowing. Offset 20 and limit 10
    // over 25 matches end at 25.
    const std::size_t end = offset + std::min(limit, ranked.size() - offset);
    // Sorts from the very beginning, not from `offset`: the entries of earlier pages must be in
    // place to know which ones come next. Later pages therefore cost more.
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(end),
                      ranked.end(), ranks_before);
    page.results.reserve(end - offset);
    for (std::size_t i = offset; i < end; ++i) {
        const Ranked& r = ranked[i];
        // A copy, because the index is shared with other queries and the score belongs to this
        // one.
        SearchResult result = index->results[r.doc];
        // Packs the three counts into one number: exact 2, prefix 1 and overlap 5 give 200010005.
        // The order of results comes from ranks_before, not from this value.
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

// Compares the generation alone; a cursor from another query passes here and is still marked stale
// by query_page.
bool SearchCatalog::cursor_is_current(const SearchCursor& cursor) const {
    std::shared_lock lock(inner_->lock);
    return cursor.generation == inner_->generation;
}

SearchStats SearchCatalog::stats() const {
    // A single lock covers all the reads, so the sizes and the generation describe the same index.
    std::shared_lock lock(inner_->lock);
    return SearchStats{inner_->name,
                       inner_->generation,
                       inner_->index->results.size(),
                       inner_->index->tokens.size(),
                       inner_->index->grams.size(),
                       inner_->documents_indexed};
}

}  // namespace velm_ui::search::provider
