#include "completion/sql_context.h"

#include <algorithm>

#include "completion/sql_keywords.h"
#include "completion/sql_tokens.h"

namespace db::completion {

namespace {

struct Reader {
    std::string_view sql;
    const std::vector<Token>& tokens;

    std::string_view text(std::size_t i) const {
        const Token& t = tokens[i];
        return sql.substr(t.begin, t.end - t.begin);
    }
    bool is_word(std::size_t i, std::string_view keyword) const {
        return tokens[i].kind == TokenKind::Word && equals_folded(text(i), keyword);
    }
    bool is_punct(std::size_t i, char c) const {
        return tokens[i].kind == TokenKind::Punct && sql[tokens[i].begin] == c;
    }
    // A bare word that is not a clause keyword, or a quoted name.
    bool is_name(std::size_t i) const {
        const Token& t = tokens[i];
        return t.kind == TokenKind::QuotedName ||
               (t.kind == TokenKind::Word && !is_clause_word(text(i)));
    }
    WrittenName name(std::size_t i) const {
        const Token& t = tokens[i];
        if (t.kind != TokenKind::QuotedName) {
            return {std::string(text(i)), false};
        }
        const char q = sql[t.begin];
        const std::size_t inner_end = t.closed ? t.end - 1 : t.end;
        std::string out;
        for (std::size_t j = t.begin + 1; j < inner_end; ++j) {
            out.push_back(sql[j]);
            if (sql[j] == q && j + 1 < inner_end && sql[j + 1] == q) {
                ++j;
            }
        }
        return {out, true};
    }
};

bool introduces_relation(const Reader& r, std::size_t i) {
    return r.is_word(i, "FROM") || r.is_word(i, "JOIN") || r.is_word(i, "UPDATE") ||
           r.is_word(i, "INTO") || r.is_word(i, "TABLE");
}

// Table references after each FROM, JOIN, UPDATE and INTO in [first, last).
std::vector<TableRef> tables_of(const Reader& r, std::size_t first, std::size_t last) {
    std::vector<TableRef> out;
    for (std::size_t i = first; i < last; ++i) {
        if (!introduces_relation(r, i)) {
            continue;
        }
        const bool list = r.is_word(i, "FROM");
        std::size_t j = i + 1;
        while (j < last && r.is_name(j)) {
            TableRef ref;
            ref.name = r.name(j);
            ++j;
            // schema.relation (a third part, a database or catalogue name, keeps the last two).
            while (j + 1 < last && r.is_punct(j, '.') && r.is_name(j + 1)) {
                ref.schema = ref.name;
                ref.name = r.name(j + 1);
                j += 2;
            }
            if (j < last && r.is_word(j, "AS")) {
                ++j;
            }
            if (j < last && r.is_name(j)) {
                ref.alias = r.name(j);
                ++j;
            }
            out.push_back(std::move(ref));
            if (!list || j >= last || !r.is_punct(j, ',')) {
                break;
            }
            ++j;
        }
        i = j > i ? j - 1 : i;
    }
    return out;
}

// The clause of a word whose first token (qualifier included) would be at `at`; `first` is the
// statement's first token.
Clause clause_before(const Reader& r, std::size_t first, std::size_t at) {
    if (at == first) {
        return Clause::Expression;
    }
    const std::size_t prev = at - 1;
    if (introduces_relation(r, prev)) {
        return Clause::Relation;
    }
    if (r.is_word(prev, "AS")) {
        return Clause::Alias;
    }
    // The nearest clause word at the same depth decides.
    int depth = 0;
    for (std::size_t i = at; i-- > first;) {
        if (r.is_punct(i, ')')) {
            ++depth;
        } else if (r.is_punct(i, '(')) {
            if (depth == 0) {
                return Clause::Expression;
            }
            --depth;
        } else if (depth == 0 && r.tokens[i].kind == TokenKind::Word && is_clause_word(r.text(i)) &&
                   !r.is_word(i, "AS")) {
            if (!r.is_word(i, "FROM") && !r.is_word(i, "JOIN")) {
                return Clause::Expression;
            }
            return r.is_punct(prev, ',') && r.is_word(i, "FROM") ? Clause::Relation
                                                                 : Clause::AfterRelation;
        }
    }
    return Clause::Expression;
}

}  // namespace

SqlContext analyse(std::string_view sql, std::size_t caret) {
    return analyse(sql, caret, LexRules{});
}

SqlContext analyse(std::string_view sql, std::size_t caret, const LexRules& rules) {
    SqlContext ctx;
    caret = std::min(caret, sql.size());
    const std::vector<Token> tokens = tokenize(sql, rules);
    const Reader r{sql, tokens};

    // The statement holding the caret: between the semicolons around it.
    std::size_t first = 0;
    std::size_t last = tokens.size();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!r.is_punct(i, ';')) {
            continue;
        }
        if (tokens[i].end <= caret) {
            first = i + 1;
        } else {
            last = i;
            break;
        }
    }

    // The word at the caret; `head` is the first token at or after the word's start.
    std::size_t at = first;
    while (at < last && tokens[at].end < caret) {
        ++at;
    }
    ctx.word_begin = ctx.word_end = caret;
    std::size_t head = at;
    if (at < last && tokens[at].begin < caret) {
        const Token& t = tokens[at];
        if ((t.kind == TokenKind::String || t.kind == TokenKind::Comment) &&
            caret_inside(t, caret)) {
            ctx.in_literal = true;
            return ctx;
        }
        if (t.kind == TokenKind::Word || t.kind == TokenKind::QuotedName) {
            ctx.word_begin = t.begin;
            ctx.word_end = t.end;
            if (t.kind == TokenKind::QuotedName) {
                ctx.quote = sql[t.begin];
                // The typed part only: the name up to the caret, as if it ended there.
                Token typed = t;
                typed.end = caret;
                typed.closed = caret == t.end && t.closed;
                const std::vector<Token> one{typed};
                ctx.prefix = Reader{sql, one}.name(0).text;
            } else {
                ctx.prefix = std::string(sql.substr(t.begin, caret - t.begin));
            }
        } else {
            // Right after punctuation, a number or a closed string: the word is empty.
            head = at + 1;
        }
    }

    // Qualifier names joined by dots right before the word, nothing between them.
    std::size_t edge = ctx.word_begin;
    while (head >= first + 2 && head - 2 < tokens.size() && r.is_punct(head - 1, '.') &&
           tokens[head - 1].end == edge && r.is_name(head - 2) &&
           tokens[head - 2].end == tokens[head - 1].begin && ctx.qualifier.size() < 2) {
        ctx.qualifier.insert(ctx.qualifier.begin(), r.name(head - 2));
        edge = tokens[head - 2].begin;
        head -= 2;
    }
    ctx.clause = clause_before(r, first, head);
    ctx.tables = tables_of(r, first, last);
    return ctx;
}

}  // namespace db::completion
