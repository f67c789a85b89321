// Completion contexts as a table: a statement with its caret written as '|', and the first
// entries the completion lists there (what each inserts), on the two-schema fixture with
// PostgreSQL's naming rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "completion/completer.h"
#include "completion/name_index.h"
#include "completion/sql_context.h"
#include "completion/sql_tokens.h"
#include "completion_fixture.h"

namespace {

using namespace db::completion;

struct Case {
    const char* name;
    std::string sql;  // '|' marks the caret
    std::vector<std::string> first;
};

std::vector<std::string> inserts_at(const std::string& marked, const NameIndex& index,
                                    std::size_t count) {
    const std::size_t caret = marked.find('|');
    std::string sql = marked;
    sql.erase(caret, 1);
    const SqlContext ctx = analyse(sql, caret);
    std::vector<std::string> out;
    for (const Candidate& c : complete(ctx, index, {'"', true})) {
        if (out.size() == count)
            break;
        out.push_back(c.insert);
    }
    return out;
}

TEST(CompletionContexts, FirstEntries) {
    const NameIndex index = NameIndex::build(completion_test::music_catalog());
    const std::vector<Case> cases = {
        {"bare prefix, lower case", "sel|", {"select"}},
        {"bare prefix, upper case", "SEL|", {"SELECT"}},
        {"bare prefix, mixed case", "Sel|", {"SELECT"}},
        {"after FROM: relations, prefix before inner",
         "SELECT * FROM al|",
         {"albums", "sales", "top_albums"}},
        {"after FROM: shorter first",
         "SELECT * FROM t|",
         {"titles", "top_albums", "artists", "customers", "\"CustomerOrders\""}},
        {"after JOIN", "SELECT * FROM albums a JOIN ar|", {"artists"}},
        {"after a comma of the FROM list", "SELECT * FROM albums, ar|", {"artists"}},
        {"alias dot", "SELECT al.ti| FROM albums al", {"title", "rating", "subtitle"}},
        {"alias dot, nothing typed yet",
         "SELECT al.| FROM albums al",
         {"title", "rating", "album_id", "subtitle", "artist_id", "release_date"}},
        {"alias of a JOIN",
         "SELECT ar.| FROM albums al JOIN artists ar ON ar.artist_id = 1",
         {"name", "artist_id"}},
        {"schema dot: only that schema's relations",
         "SELECT * FROM sales.|",
         {"invoices", "customers"}},
        {"schema, relation and column", "SELECT public.albums.ra|", {"rating"}},
        {"quoted name keeps its quotes",
         "SELECT * FROM \"Cust|",
         {"\"customers\"", "\"CustomerOrders\""}},
        {"mixed-case name is quoted", "SELECT * FROM customero|", {"\"CustomerOrders\""}},
        {"quoted relation with an alias",
         "SELECT o.ord| FROM \"CustomerOrders\" o",
         {"\"OrderId\""}},
        {"column named like a keyword", "SELECT ord| FROM sales.invoices", {"\"order\"", "order"}},
        {"statement's columns before other names",
         "SELECT ar| FROM artists",
         {"artist_id", "artists"}},
        {"prefix, then the statement's columns, then inner",
         "SELECT tit| FROM albums",
         {"title", "titles", "subtitle"}},
        {"after a closed string", "SELECT 'x' || ti| FROM albums", {"title"}},
        {"statement spanning lines",
         "SELECT a.re|\nFROM albums a\nWHERE a.rating > 3",
         {"release_date"}},
        {"another statement's relations are not this one's",
         "SELECT * FROM artists;\nSELECT na|",
         {"natural"}},
        {"after a table: the next clause", "SELECT * FROM albums wh|", {"where"}},
        {"UPDATE ... SET", "UPDATE albums SET ra|", {"rating"}},
        {"caret inside a word", "SELECT ti|tle FROM albums", {"title", "titles", "rating"}},
        {"after AS: a new name", "SELECT * FROM albums AS a|", {}},
        {"unknown qualifier", "SELECT zz.| FROM albums", {}},
        {"inside a string", "SELECT 'al|", {}},
        {"inside a closed string", "SELECT 'al|bums' FROM albums", {}},
        {"inside a line comment", "SELECT 1 -- sel|", {}},
        {"inside a block comment", "/* sel| */ SELECT 1", {}},
        {"inside a dollar-quoted body", "SELECT $$ sel| $$", {}},
    };
    for (const Case& c : cases) {
        const std::size_t n = c.first.empty() ? 5 : c.first.size();
        EXPECT_EQ(inserts_at(c.sql, index, n), c.first) << c.name << ": " << c.sql;
    }
}

TEST(CompletionContexts, ReplacedSpanCoversTheWholeWordAndItsQuotes) {
    struct Span {
        std::string sql;
        std::size_t begin, end;
        std::string prefix;
    };
    const std::vector<Span> spans = {
        {"SELECT ti|tle FROM albums", 7, 12, "ti"},
        {"SELECT \"Cu|stomer\" x", 7, 17, "Cu"},
        {"SELECT \"a\"\"b|", 7, 12, "a\"b"},
        {"SELECT al.|", 10, 10, ""},
        {"SELECT |", 7, 7, ""},
    };
    for (const Span& s : spans) {
        const std::size_t caret = s.sql.find('|');
        std::string sql = s.sql;
        sql.erase(caret, 1);
        const SqlContext ctx = analyse(sql, caret);
        EXPECT_EQ(ctx.word_begin, s.begin) << s.sql;
        EXPECT_EQ(ctx.word_end, s.end) << s.sql;
        EXPECT_EQ(ctx.prefix, s.prefix) << s.sql;
    }
}

TEST(CompletionContexts, AtMostFiftyOfAThousandRelationsShortestFirst) {
    db::Catalog catalog;
    db::Schema s{"main", {}};
    for (int i = 999; i >= 0; --i)
        s.relations.push_back(completion_test::relation("t" + std::to_string(i), {}));
    catalog.schemas.push_back(std::move(s));
    const NameIndex index = NameIndex::build(catalog);
    const std::vector<Candidate> got = complete(analyse("SELECT * FROM t", 15), index, {});
    ASSERT_EQ(got.size(), k_max_candidates);
    EXPECT_EQ(got[0].insert, "t0");
    EXPECT_EQ(got[9].insert, "t9");
    EXPECT_EQ(got[10].insert, "t10");
    EXPECT_EQ(got[49].insert, "t49");
}

TEST(CompletionContexts, MySqlStringsEndWhereMySqlEndsThem) {
    const LexRules mysql{true, true};
    struct Literal {
        std::string sql;
        bool in_literal;
    };
    const std::vector<Literal> cases = {
        {"SELECT \"al|", true},          // a double-quoted string
        {"SELECT 'it\\'s al|", true},    // the backslash keeps the string open
        {"SELECT 'it\\'s' al|", false},  // and it ends at the next quote
        {"SELECT `al|", false},          // a quoted name
    };
    for (const Literal& c : cases) {
        const std::size_t caret = c.sql.find('|');
        std::string sql = c.sql;
        sql.erase(caret, 1);
        EXPECT_EQ(analyse(sql, caret, mysql).in_literal, c.in_literal) << c.sql;
    }
    // With the default rules a double quote opens a name and a backslash is a plain character.
    EXPECT_FALSE(analyse("SELECT \"al", 10).in_literal);
    EXPECT_FALSE(analyse("SELECT 'it\\'s al", 16).in_literal);
}

TEST(CompletionContexts, EngineRulesDecideWhichNamesAreQuoted) {
    const IdentifierRules pg{'"', true};
    const IdentifierRules mysql{'`', false};
    const IdentifierRules sqlite{'"', false};
    EXPECT_EQ(written_name("albums", pg), "albums");
    EXPECT_EQ(written_name("CustomerOrders", pg), "\"CustomerOrders\"");
    EXPECT_EQ(written_name("CustomerOrders", mysql), "CustomerOrders");
    EXPECT_EQ(written_name("order", mysql), "`order`");
    EXPECT_EQ(written_name("two words", sqlite), "\"two words\"");
    EXPECT_EQ(written_name("a\"b", sqlite), "\"a\"\"b\"");
    EXPECT_EQ(written_name("1st", sqlite), "\"1st\"");
}

}  // namespace
