/*
 * Checks the search catalogue from text folding up to ranked, paged queries. The helpers build
 * documents whose id, title and action address agree, and reduce results to titles, so most checks
 * compare lists of ids. A refresh either replaces the documents and returns no error, or returns
 * an error and leaves the previous documents and generation in place. Cursors belong to one
 * generation and one query. The last test compares the index with a plain linear scan over random
 * documents.
 */
#include "ui/search/search_catalog.h"
#include "ui/search/normalize.h"
#include "ui/search/search_catalog_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace {

using namespace velm_ui::search::provider;
using velm_actions::door::ActionAddress;

// The result is valid by default: the title repeats the id and the address names the same
// resource, so a refresh accepts it unless a test spoils one field.
SearchDocument doc(std::string id, std::string text, std::string action = "open") {
    SearchDocument d;
    d.resource_id = id;
    d.search_text = std::move(text);
    d.result.title = id;
    d.result.category = "Test";
    d.result.action = SearchResult::address_text({id, std::move(action)});
    return d;
}

std::vector<std::string> titles(const std::vector<SearchResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results)
        out.push_back(r.title);
    return out;
}

TEST(Normalize, FoldsCaseAndAccentsAndCollapsesSpace) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Ünï  CAFÉ\t\n x ", "uni cafe x"},
        {"Straße Œuvre Łódź", "strasse oeuvre lodz"},
        {"ΆΛΦΑ Ωμέγα", "αλφα ωμεγα"},
        {"МОСКВА Ёлка", "москва елка"},
        {"e\xcc\x81t\xc3\xa9", "ete"},  // combining accent and precomposed
        {"a\x01"
         "b\x1f"
         "c\xc2\xa0"
         "d\xe3\x80\x80"
         "e",
         "a b c d e"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"", ""},
        {" \t ", ""},
        {"ＡＢＣ１", "abc1"},
        {"a \xcc\x81 b", "a b"},  // an accent alone between spaces leaves one space
        {"\xce\xa2\xcf\x82", "\xcf\x83\xcf\x83"},  // folding stays stable for sigma forms
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalize_search_text(in), out) << in;
}

TEST(Normalize, TokensAndGrams) {
    // Full stop, slash and space all separate words, and the second "albums" is dropped while the
    // order of first appearance stays.
    EXPECT_EQ(index_tokens("public.albums a/b albums"),
              (std::vector<std::string>{"public", "albums", "a", "b"}));
    EXPECT_EQ(index_tokens("query 3 · select — x"),
              (std::vector<std::string>{"query", "3", "select", "x"}));
    EXPECT_EQ(index_tokens(""), std::vector<std::string>{});
    // "albums" has the grams alb, lbu, bum and ums, returned in sorted order; "ab" is shorter than
    // three characters and adds none.
    EXPECT_EQ(index_grams("albums ab"), (std::vector<std::string>{"alb", "bum", "lbu", "ums"}));
    // Grams count characters, not bytes: these four Greek letters take eight bytes but give two
    // grams.
    EXPECT_EQ(index_grams("αλφα"), (std::vector<std::string>{"αλφ", "λφα"}));
    // Grams do not run across a space, so two short words give none.
    EXPECT_EQ(index_grams("ab cd"), std::vector<std::string>{});
}

TEST(SearchResultAddress, TextIsThePrefixedEncoding) {
    // Every byte in either part, alone and inside plain text.
    for (int b = 0; b < 256; ++b) {
        // Built with an explicit length, so byte 0 gives a string of one character rather than an
        // empty one.
        const std::string byte(1, static_cast<char>(b));
        for (const ActionAddress& address :
             {ActionAddress{byte, "open"}, ActionAddress{"column/" + byte + "/x", "browse"},
              ActionAddress{"r", byte}, ActionAddress{"r", "run" + byte + "now"}}) {
            EXPECT_EQ(SearchResult::address_text(address),
                      std::string(k_action_address_prefix) + address.encode())
                << "byte " << b;
        }
    }
    for (const ActionAddress& address : {ActionAddress{"", ""}, ActionAddress{"a#b", "c%d"},
                                         ActionAddress{"column/61ff/62", "browse"}}) {
        const std::string text = SearchResult::address_text(address);
        EXPECT_EQ(text, std::string(k_action_address_prefix) + address.encode());
        SearchResult r;
        r.action = text;
        // Reading back must restore both parts exactly, even when they are empty or contain the
        // "#" and "%" that the encoding itself uses.
        EXPECT_EQ(r.action_address(), address);
    }
}

TEST(SearchResultAddress, PrefixIsRequired) {
    SearchResult r;
    r.action = SearchResult::address_text({"x/y", "browse"});
    // The prefix is one control byte, six letters and another control byte, eight in all. The
    // literal is split because the "a" and "c" of "action" would otherwise be read as further hex
    // digits of the first escape.
    EXPECT_EQ(r.action.substr(0, 8), std::string("\x01"
                                                 "action\x1f",
                                                 8));
    EXPECT_EQ(r.action_address(), (ActionAddress{"x/y", "browse"}));
    // A well-formed address without the prefix does not count as one.
    r.action = ActionAddress{"x/y", "browse"}.encode();
    EXPECT_FALSE(r.action_address());
    // The prefix is right, but the rest lacks the "#" between resource and action.
    r.action = std::string(
                   "\x01"
                   "action\x1f",
                   8) +
               "no separator";
    EXPECT_FALSE(r.action_address());
}

TEST(SearchCatalog, EachRefusalRuleKeepsThePreviousDocuments) {
    using Rule = SearchCatalogError::Rule;
    SearchCatalog catalog("Test");
    // An empty return means success. This document and generation 1 are the state that the
    // refusals below must leave alone.
    ASSERT_FALSE(catalog.refresh({doc("keep", "kept document")}));

    auto missing = doc("b", "x");
    missing.result.action = "";
    auto broken = doc("b", "x");
    // "zz" is not a hex pair, so the address cannot be decoded and counts as missing rather than
    // mismatched.
    broken.result.action = std::string(
                               "\x01"
                               "action\x1f",
                               8) +
                           "b%zz#open";
    auto other = doc("b", "x");
    // A valid address, but it names resource "c" while the document is "b".
    other.result.action = SearchResult::address_text({"c", "open"});
    // Addresses given as raw text, to reach every way of spelling one.
    auto raw = [](std::string id, std::string address) {
        auto d = doc(std::move(id), "x");
        d.result.action = std::string(k_action_address_prefix) + address;
        return d;
    };
    struct Case {
        std::vector<SearchDocument> docs;
        Rule rule;
        // Position of the offending document. For a duplicate it is the later one: "a" at 0 and 2
        // reports 2.
        std::size_t index;
    };
    const std::vector<Case> cases = {
        {{doc("a", "x"), doc("", "y")}, Rule::EmptyIdentifier, 1},
        {{doc("a", "x"), missing}, Rule::MissingAddress, 1},
        {{doc("a", "x"), broken}, Rule::MissingAddress, 1},
        {{doc("a", "x"), other}, Rule::MismatchedAddress, 1},
        {{raw("b", "bc#open")}, Rule::MismatchedAddress, 0},       // the identifier only begins it
        {{raw("b%63", "b%63#open")}, Rule::MismatchedAddress, 0},  // decodes to "bc"
        {{raw("b", "b#op%zz")}, Rule::MissingAddress, 0},  // a broken escape after the separator
        {{raw("b", "b")}, Rule::MissingAddress, 0},
        {{doc("a", "x"), doc("b", "y"), doc("a", "z")}, Rule::DuplicateIdentifier, 2},
    };
    for (const auto& c : cases) {
        auto error = catalog.refresh(c.docs);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->rule, c.rule) << error->message;
        EXPECT_EQ(error->document_index, c.index);
        EXPECT_FALSE(error->message.empty());
        EXPECT_EQ(catalog.stats().generation, 1u);
        // Several cases put a valid document ahead of the bad one, so finding the old document
        // still in place shows that a refresh is not applied in part.
        EXPECT_EQ(titles(catalog.query("kept", 10)), std::vector<std::string>{"keep"});
    }
    // Escaped spellings of the right identifier are taken, whatever they escape.
    for (const auto& taken : {raw("b", "%62#open"), raw("a#b", "a%23b#open"), doc("a#b", "x"),
                              doc("50%", "x"), raw("b", "b#op%65n")}) {
        // A new catalogue for each spelling, so one accepted document cannot affect the next.
        SearchCatalog fresh("Fresh");
        EXPECT_FALSE(fresh.refresh({taken})) << taken.result.action;
    }
    auto dup = catalog.refresh({doc("a", "x"), doc("a", "y")});
    EXPECT_EQ(dup->message,
              "search document 1 (\"a\") repeats the resource identifier of search document 0");

    // Counters are forced to their ends because refreshing could not get there in a test. A
    // generation that wrapped round could match an old cursor, so the refresh is refused instead.
    set_counters_for_testing(catalog, std::numeric_limits<std::uint64_t>::max(), 1);
    auto exhausted = catalog.refresh({doc("a", "x")});
    ASSERT_TRUE(exhausted);
    EXPECT_EQ(exhausted->rule, Rule::GenerationExhausted);
    // One below the maximum leaves room for a single document: two are refused here, and one is
    // accepted further down.
    set_counters_for_testing(catalog, 1, std::numeric_limits<std::uint64_t>::max() - 1);
    auto full = catalog.refresh({doc("a", "x"), doc("b", "y")});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->rule, Rule::TooManyDocuments);
    EXPECT_EQ(titles(catalog.query("kept", 10)), std::vector<std::string>{"keep"});
    EXPECT_FALSE(catalog.refresh({doc("a", "x")}));  // exactly reaches the limit
    // This counts what the catalogue holds now, unaffected by the counter that was forced up.
    EXPECT_EQ(catalog.stats().documents, 1u);
}

TEST(SearchCatalog, HandlesShareOneCatalogue) {
    SearchCatalog a("Shared");
    // A copy is another handle and not a snapshot: the refresh through `b` is seen through `a`.
    SearchCatalog b = a;
    EXPECT_TRUE(a.query("", 10).empty());
    ASSERT_FALSE(b.refresh({doc("one", "first"), doc("two", "second")}));
    auto s = a.stats();
    EXPECT_EQ(s.name, "Shared");
    EXPECT_EQ(s.generation, 1u);
    EXPECT_EQ(s.documents, 2u);
    EXPECT_EQ(s.documents_indexed, 2u);
    // An empty query matches every document and returns them in the order they were given.
    EXPECT_EQ(titles(a.query("", 10)), (std::vector<std::string>{"one", "two"}));
}

TEST(SearchCatalog, CursorsPageAndGoStaleWithTheGenerationOrQuery) {
    SearchCatalog catalog("Test");
    std::vector<SearchDocument> docs;
    // All seven share one text and so tie in rank, which leaves their given order to decide.
    for (int i = 0; i < 7; ++i)
        docs.push_back(doc("d" + std::to_string(i), "track"));
    ASSERT_FALSE(catalog.refresh(docs));

    std::vector<std::string> seen;
    std::optional<SearchCursor> cursor;
    int pages = 0;
    do {
        // The capitals are folded like the documents' text, so this finds "track".
        auto page = catalog.query_page("TRACK", cursor, 3);
        EXPECT_FALSE(page.stale_cursor);
        for (auto& t : titles(page.results))
            seen.push_back(t);
        cursor = page.next;
        ++pages;
        if (cursor) {
            EXPECT_TRUE(catalog.cursor_is_current(*cursor));
            EXPECT_EQ(SearchCursor::from_text(cursor->to_text()), cursor);
        }
    } while (cursor);
    // Seven results in pages of three make 3 + 3 + 1, and the last page carries no cursor.
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"d0", "d1", "d2", "d3", "d4", "d5", "d6"}));

    auto first = catalog.query_page("track", std::nullopt, 2);
    ASSERT_TRUE(first.next);
    // The cursor is bound to the query that produced it; with other text it gives a stale flag and
    // no results rather than a page from the wrong list.
    auto other_query = catalog.query_page("tracks", first.next, 2);
    EXPECT_TRUE(other_query.stale_cursor);
    EXPECT_TRUE(other_query.results.empty());

    // The documents are the same, but each accepted refresh starts a new generation, which is
    // enough to make old cursors stale.
    ASSERT_FALSE(catalog.refresh(docs));
    EXPECT_FALSE(catalog.cursor_is_current(*first.next));
    auto stale = catalog.query_page("track", first.next, 2);
    EXPECT_TRUE(stale.stale_cursor);
    EXPECT_TRUE(stale.results.empty());
    EXPECT_FALSE(stale.next);

    EXPECT_TRUE(catalog.query_page("track", std::nullopt, 0).results.empty());
    // A limit of zero must not offer a next page, or a caller following cursors would never
    // finish.
    EXPECT_FALSE(catalog.query_page("track", std::nullopt, 0).next);
    // These have too few parts, too many, letters, an empty last part or a sign.
    for (const char* bad : {"", "1.2", "1.2.3.4", "a.b.c", "1.2.", "-1.2.3"}) {
        EXPECT_FALSE(SearchCursor::from_text(bad)) << bad;
    }
}

TEST(SearchCatalog, RanksExactThenPrefixThenGrams) {
    SearchCatalog catalog("Test");
    ASSERT_FALSE(catalog.refresh({
        doc("grams", "photoalbums"),     // "album" only inside a word
        doc("prefix", "albumsx"),        // prefix of a word
        doc("exact", "album of songs"),  // the exact word
        doc("unrelated", "invoice lines"),
        doc("exact2", "Album"),
    }));
    // Both documents with the exact word come first in their given order, then the prefix match,
    // then the one that shares only grams.
    EXPECT_EQ(titles(catalog.query("album", 10)),
              (std::vector<std::string>{"exact", "exact2", "prefix", "grams"}));
    EXPECT_EQ(titles(catalog.query("songs album", 10)).front(), "exact");
    EXPECT_TRUE(catalog.query("zzz", 10).empty());
    // The query folds to "album", and the limit cuts the list after ranking, so the best match is
    // the one that remains.
    EXPECT_EQ(titles(catalog.query("ALBÜM", 1)), std::vector<std::string>{"exact"});
}

// The ranking restated as a linear scan over the documents, to check the index against.
std::vector<std::string> model_query(const std::vector<SearchDocument>& docs, std::string_view text,
                                     std::size_t limit) {
    std::string q = normalize_search_text(text);
    struct Row {
        // The first three are sort keys in falling importance; `index` leads back to the document.
        std::size_t exact, prefix, overlap, index;
    };
    std::vector<Row> rows;
    auto qtokens = index_tokens(q);
    auto qgrams = index_grams(q);
    for (std::size_t i = 0; i < docs.size(); ++i) {
        std::string n = normalize_search_text(docs[i].search_text);
        auto tokens = index_tokens(n);
        auto grams = index_grams(n);
        Row row{0, 0, 0, i};
        for (const auto& t : qtokens) {
            // A query word counts once, as exact or else as prefix: "album" is exact for a
            // document holding both "album" and "albums", and a prefix for one holding just
            // "albums".
            if (std::find(tokens.begin(), tokens.end(), t) != tokens.end()) {
                ++row.exact;
            } else if (std::any_of(tokens.begin(), tokens.end(),
                                   [&](const std::string& w) { return w.rfind(t, 0) == 0; })) {
                ++row.prefix;
            }
        }
        for (const auto& g : qgrams)
            row.overlap += std::count(grams.begin(), grams.end(), g);
        // Grams alone must reach half of the query's. "album" has three, so one shared gram fails
        // (2 < 3) and two pass (4 >= 3); doubling avoids the rounding of 3 / 2.
        bool match = q.empty() || row.exact || row.prefix ||
                     (!qgrams.empty() && row.overlap * 2 >= qgrams.size());
        if (match)
            rows.push_back(row);
    }
    // Rows were added in document order, and the stable sort keeps that order among equal rows,
    // which the catalogue must match.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.exact != b.exact)
            return a.exact > b.exact;
        if (a.prefix != b.prefix)
            return a.prefix > b.prefix;
        return a.overlap > b.overlap;
    });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < rows.size() && i < limit; ++i)
        out.push_back(docs[rows[i].index].resource_id);
    return out;
}

TEST(SearchCatalog, AgreesWithALinearScan) {
    // A new seed on each run; the trace prints it with a failure, so the same data can be
    // generated again.
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<std::string> words = {
        "album", "albums", "artist", "Ärtist", "track", "tracks", "invoice", "line", "lines",
        "customer", "alb", "a", "ar", "public", "main", "TRACK_id", "media", "mediatype", "genre",
        "playlist",
        // Words whose grams span several bytes per character, and one that folds to ASCII.
        "αλφα", "Ωμέγα", "αλφάβητο", "café", "Cafe", "москва"};
    auto pick = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            s += words[rng() % words.size()];
            // About one separator in three is a full stop, so both ways of splitting words are
            // met. The last word gets one too, and zero words give an empty string.
            s += (rng() % 3 == 0) ? "." : " ";
        }
        return s;
    };
    for (int round = 0; round < 6; ++round) {
        std::vector<SearchDocument> docs;
        for (int i = 0; i < 200; ++i) {
            auto d = doc("r" + std::to_string(i), pick(1 + rng() % 5));
            d.result.title = d.resource_id;
            docs.push_back(d);
        }
        SearchCatalog catalog("Model");
        ASSERT_FALSE(catalog.refresh(docs));
        for (int k = 0; k < 30; ++k) {
            // Zero to two words, so about a third of the queries are empty and match everything.
            std::string query = pick(rng() % 3);
            // About one query in four is cut at a random byte. This makes partial words and can
            // split a multi-byte character, which folding must treat alike on both sides.
            if (rng() % 4 == 0 && !query.empty())
                query = query.substr(0, 1 + rng() % query.size());
            std::size_t limit = 1 + rng() % 60;
            EXPECT_EQ(titles(catalog.query(query, limit)), model_query(docs, query, limit))
                << "query \"" << query << "\" limit " << limit;
            // Walking all pages gives the same order as one big page.
            std::vector<std::string> walked;
            std::optional<SearchCursor> cursor;
            // An empty query over 200 documents takes five pages of 40.
            do {
                auto page = catalog.query_page(query, cursor, 40);
                for (auto& t : titles(page.results))
                    walked.push_back(t);
                cursor = page.next;
            } while (cursor);
            // The limit equals the number of documents, so the model's list is complete and a
            // skipped or repeated result at a page border shows up.
            EXPECT_EQ(walked, model_query(docs, query, docs.size())) << query;
        }
    }
}

}  // namespace
