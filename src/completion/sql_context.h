// What surrounds the caret in the editor's text, read from tokens rather than a parse so that a
// half-written statement still tells it: the word being typed (and the span a completion
// replaces), the names before it joined by dots, the kind of clause it stands in, and the
// relations the caret's statement names in FROM, JOIN, UPDATE and INTO with their aliases.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db::completion {

// A name as written: quoted names keep their case and lose their quotes.
struct WrittenName {
    std::string text;
    bool quoted = false;
    bool operator==(const WrittenName&) const = default;
};

struct TableRef {
    std::optional<WrittenName> schema;
    WrittenName name;
    std::optional<WrittenName> alias;
};

enum class Clause {
    Relation,       // right after FROM, JOIN, UPDATE, INTO, TABLE or a comma of a FROM list
    AfterRelation,  // after a table reference: an alias or the next clause's keyword
    Alias,          // right after AS: a new name, nothing to complete
    Expression,     // anywhere else: columns, keywords, relations
};

struct SqlContext {
    // The caret is inside a string literal or a comment: nothing is completed there.
    bool in_literal = false;
    // The span a completion replaces (the whole word around the caret, with its quotes).
    std::size_t word_begin = 0;
    std::size_t word_end = 0;
    // The part of the word before the caret, without an opening quote, doubled quotes undone.
    std::string prefix;
    // The quote the word opens with, 0 for a bare word.
    char quote = 0;
    // Names before the word joined by dots ({"al"} for `al.ti`, {"s", "t"} for `s.t.c`).
    std::vector<WrittenName> qualifier;
    Clause clause = Clause::Expression;
    std::vector<TableRef> tables;
};

struct LexRules;
SqlContext analyse(std::string_view sql, std::size_t caret);
SqlContext analyse(std::string_view sql, std::size_t caret, const LexRules& rules);

}  // namespace db::completion
