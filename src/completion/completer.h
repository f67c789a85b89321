// The ranked completions for a context: keywords, schemas, relations and the columns of the
// statement's relations, or after `name.` the columns of that relation (an alias resolved) or
// the relations of that schema. Prefix matches come before inner matches, the statement's
// columns before other names, then shorter names; at most `limit` are returned.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "completion/name_index.h"
#include "completion/sql_context.h"

namespace db::completion {

enum class CandidateKind { Keyword, Schema, Table, View, Column };

struct Candidate {
    std::string label;   // the name as the catalogue spells it, or the keyword
    std::string insert;  // what replaces the word: quoted where the name needs it
    CandidateKind kind = CandidateKind::Keyword;
    std::string detail;  // a column's type, a relation's schema
    bool operator==(const Candidate&) const = default;
};

// How the connection's engine writes names.
struct IdentifierRules {
    char quote = '"';
    // Unquoted names fold to lower case (PostgreSQL), so any upper-case letter needs quotes.
    bool folds_to_lower = false;
};

inline constexpr std::size_t k_max_candidates = 50;

std::vector<Candidate> complete(const SqlContext& ctx, const NameIndex& index,
                                const IdentifierRules& rules, std::size_t limit = k_max_candidates);

// The name as it must be written in SQL text under `rules`.
std::string written_name(std::string_view name, const IdentifierRules& rules);

}  // namespace db::completion
