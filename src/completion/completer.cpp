#include "completion/completer.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "completion/sql_keywords.h"
#include "completion/sql_tokens.h"
#include "engines/sql_text.h"

namespace db::completion {

namespace {

enum class Match { Prefix = 0, Inner = 1, None = 2 };

Match match(std::string_view folded_name, std::string_view folded_prefix) {
    if (folded_name.compare(0, folded_prefix.size(), folded_prefix) == 0) {
        return Match::Prefix;
    }
    return folded_name.find(folded_prefix) != std::string_view::npos ? Match::Inner : Match::None;
}

bool regular_name(std::string_view name, bool lower_only) {
    if (name.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        const bool ok = lower || (upper && !lower_only) || c == '_' ||
                        (i > 0 && ((c >= '0' && c <= '9') || c == '$'));
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Keywords take the case of what was typed: upper case once an upper-case letter was typed.
std::string keyword_case(std::string_view keyword, std::string_view typed) {
    const bool upper =
        std::any_of(typed.begin(), typed.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    return upper ? std::string(keyword) : fold_copy(keyword);
}

// One match, ranked by its key (the lower, the earlier) and then by name. The views point into
// the index or the keyword list, which outlive the collection; the candidate's own strings are
// made only for the entries that are returned.
struct Scored {
    std::tuple<int, int, std::size_t, int> key;
    std::string_view name;
    std::string_view detail;
    CandidateKind kind = CandidateKind::Keyword;
};

class Collector {
  public:
    Collector(const SqlContext& ctx, const IdentifierRules& rules)
        : ctx_(ctx), rules_(rules), folded_prefix_(fold_copy(ctx.prefix)) {}

    // `group` 0 for the statement's own columns, 1 for every other name.
    void add(std::string_view name, std::string_view folded, CandidateKind kind, int group,
             std::string_view detail) {
        const Match m = match(folded, folded_prefix_);
        if (m == Match::None) {
            return;
        }
        out_.push_back({{static_cast<int>(m), group, name.size(), static_cast<int>(kind)},
                        name,
                        detail,
                        kind});
    }

    std::vector<Candidate> take(std::size_t limit) {
        const std::size_t n = std::min(limit, out_.size());
        std::partial_sort(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n), out_.end(),
                          [](const Scored& a, const Scored& b) {
                              return a.key != b.key ? a.key < b.key : a.name < b.name;
                          });
        std::vector<Candidate> result;
        result.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            result.push_back(candidate(out_[i]));
        }
        return result;
    }

  private:
    Candidate candidate(const Scored& s) const {
        Candidate c;
        c.label = std::string(s.name);
        c.kind = s.kind;
        c.detail = std::string(s.detail);
        if (s.kind == CandidateKind::Keyword) {
            c.insert = keyword_case(s.name, ctx_.prefix);
            c.label = c.insert;
        } else if (ctx_.quote != 0) {
            c.insert = quote_identifier(s.name, ctx_.quote);
        } else {
            c.insert = written_name(s.name, rules_);
        }
        return c;
    }

    const SqlContext& ctx_;
    const IdentifierRules& rules_;
    std::string folded_prefix_;
    std::vector<Scored> out_;
};

// The relation a qualifier or table reference names: an alias of the statement, a relation of
// the statement by name, then any relation of the catalogue.
std::optional<std::uint32_t> resolve_table(const TableRef& ref, const NameIndex& index) {
    std::optional<std::uint32_t> schema;
    if (ref.schema) {
        schema = index.find_schema(ref.schema->text);
        if (!schema) {
            return std::nullopt;
        }
    }
    return index.find_relation(schema, ref.name.text);
}

bool names_match(const WrittenName& written, std::string_view name) {
    return written.quoted ? written.text == name : equals_folded(written.text, name);
}

std::optional<std::uint32_t> resolve_qualifier(const SqlContext& ctx, const NameIndex& index) {
    const WrittenName& last = ctx.qualifier.back();
    if (ctx.qualifier.size() == 1) {
        for (const TableRef& ref : ctx.tables) {
            if (ref.alias && names_match(*ref.alias, last.text)) {
                return resolve_table(ref, index);
            }
        }
        for (const TableRef& ref : ctx.tables) {
            if (!ref.alias && names_match(ref.name, last.text)) {
                if (auto r = resolve_table(ref, index)) {
                    return r;
                }
            }
        }
        return index.find_relation(std::nullopt, last.text);
    }
    TableRef ref;
    ref.schema = ctx.qualifier[ctx.qualifier.size() - 2];
    ref.name = last;
    return resolve_table(ref, index);
}

std::string_view relation_detail(const NameIndex& index, const IndexedRelation& r) {
    // The schema tells relations of the same name apart; one schema needs no mention.
    return index.schemas().size() > 1 ? std::string_view(index.schemas()[r.schema].name)
                                      : std::string_view();
}

void add_relations(Collector& out, const NameIndex& index,
                   std::span<const IndexedRelation> relations) {
    for (const IndexedRelation& r : relations) {
        out.add(r.name, r.folded, r.is_view ? CandidateKind::View : CandidateKind::Table, 1,
                relation_detail(index, r));
    }
}

void add_columns(Collector& out, const NameIndex& index, std::uint32_t relation, int group) {
    for (const IndexedColumn& c : index.columns_of(relation)) {
        out.add(c.name, c.folded, CandidateKind::Column, group, c.data_type);
    }
}

// The keywords with their folded spellings, made once.
struct FoldedKeywords {
    std::vector<std::string_view> words;
    std::vector<std::string> folded;
    explicit FoldedKeywords(std::span<const std::string_view> list)
        : words(list.begin(), list.end()) {
        for (std::string_view w : words) {
            folded.push_back(fold_copy(w));
        }
    }
};

void add_keywords(Collector& out, const FoldedKeywords& keywords) {
    for (std::size_t i = 0; i < keywords.words.size(); ++i) {
        out.add(keywords.words[i], keywords.folded[i], CandidateKind::Keyword, 1, {});
    }
}

const FoldedKeywords& all_keywords() {
    static const FoldedKeywords k(completion_keywords());
    return k;
}

const FoldedKeywords& keywords_after_relation() {
    static const FoldedKeywords k(after_relation_keywords());
    return k;
}

}  // namespace

std::string written_name(std::string_view name, const IdentifierRules& rules) {
    if (regular_name(name, rules.folds_to_lower) && !is_reserved_word(name)) {
        return std::string(name);
    }
    return quote_identifier(name, rules.quote);
}

std::vector<Candidate> complete(const SqlContext& ctx, const NameIndex& index,
                                const IdentifierRules& rules, std::size_t limit) {
    if (ctx.in_literal) {
        return {};
    }
    Collector out(ctx, rules);
    const bool quoted = ctx.quote != 0;
    if (!ctx.qualifier.empty()) {
        // In FROM or JOIN a single qualifier names a schema first; elsewhere a relation first.
        const bool schema_first = ctx.clause == Clause::Relation && ctx.qualifier.size() == 1;
        std::optional<std::uint32_t> schema;
        if (ctx.qualifier.size() == 1) {
            schema = index.find_schema(ctx.qualifier.back().text);
        }
        std::optional<std::uint32_t> relation;
        if (!schema_first || !schema) {
            relation = resolve_qualifier(ctx, index);
        }
        if (relation) {
            add_columns(out, index, *relation, 0);
        } else if (schema) {
            add_relations(out, index, index.relations_of(*schema));
        }
        return out.take(limit);
    }
    switch (ctx.clause) {
        case Clause::Alias:
            return {};
        case Clause::AfterRelation:
            if (!quoted) {
                add_keywords(out, keywords_after_relation());
            }
            return out.take(limit);
        case Clause::Relation:
            for (const IndexedSchema& s : index.schemas()) {
                out.add(s.name, s.folded, CandidateKind::Schema, 1, {});
            }
            add_relations(out, index, index.relations());
            return out.take(limit);
        case Clause::Expression:
            break;
    }
    std::vector<std::uint32_t> seen;
    for (const TableRef& ref : ctx.tables) {
        const std::optional<std::uint32_t> r = resolve_table(ref, index);
        if (r && std::find(seen.begin(), seen.end(), *r) == seen.end()) {
            seen.push_back(*r);
            add_columns(out, index, *r, 0);
        }
    }
    if (!quoted) {
        add_keywords(out, all_keywords());
    }
    for (const IndexedSchema& s : index.schemas()) {
        out.add(s.name, s.folded, CandidateKind::Schema, 1, {});
    }
    add_relations(out, index, index.relations());
    return out.take(limit);
}

}  // namespace db::completion
