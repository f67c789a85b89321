#include "completion/name_index.h"

#include <algorithm>

#include "completion/sql_tokens.h"

namespace db::completion {

NameIndex NameIndex::build(const Catalog& catalog) {
    NameIndex index;
    std::size_t relation_total = 0;
    std::size_t column_total = 0;
    for (const Schema& s : catalog.schemas) {
        relation_total += s.relations.size();
        for (const Relation& r : s.relations) {
            column_total += r.columns.size();
        }
    }
    index.schemas_.reserve(catalog.schemas.size());
    index.relations_.reserve(relation_total);
    index.columns_.reserve(column_total);
    for (const Schema& s : catalog.schemas) {
        const auto schema_pos = static_cast<std::uint32_t>(index.schemas_.size());
        index.schemas_.push_back({s.name, fold_copy(s.name),
                                  static_cast<std::uint32_t>(index.relations_.size()),
                                  static_cast<std::uint32_t>(s.relations.size())});
        for (const Relation& r : s.relations) {
            const auto relation_pos = static_cast<std::uint32_t>(index.relations_.size());
            index.relations_.push_back({r.name, fold_copy(r.name), schema_pos, r.is_view,
                                        static_cast<std::uint32_t>(index.columns_.size()),
                                        static_cast<std::uint32_t>(r.columns.size())});
            for (const Column& c : r.columns) {
                index.columns_.push_back({c.name, fold_copy(c.name), c.data_type, relation_pos});
            }
        }
    }
    index.by_name_.resize(index.relations_.size());
    for (std::uint32_t i = 0; i < index.by_name_.size(); ++i) {
        index.by_name_[i] = i;
    }
    const auto& rel = index.relations_;
    std::sort(index.by_name_.begin(), index.by_name_.end(),
              [&rel](std::uint32_t a, std::uint32_t b) {
                  const int c = rel[a].folded.compare(rel[b].folded);
                  return c != 0 ? c < 0 : a < b;
              });
    return index;
}

std::span<const IndexedRelation> NameIndex::relations_of(std::uint32_t schema) const {
    if (schema >= schemas_.size()) {
        return {};
    }
    const IndexedSchema& s = schemas_[schema];
    return std::span<const IndexedRelation>(relations_).subspan(s.first_relation, s.relation_count);
}

std::span<const IndexedColumn> NameIndex::columns_of(std::uint32_t relation) const {
    if (relation >= relations_.size()) {
        return {};
    }
    const IndexedRelation& r = relations_[relation];
    return std::span<const IndexedColumn>(columns_).subspan(r.first_column, r.column_count);
}

std::optional<std::uint32_t> NameIndex::find_schema(std::string_view name) const {
    std::optional<std::uint32_t> folded_match;
    for (std::uint32_t i = 0; i < schemas_.size(); ++i) {
        if (schemas_[i].name == name) {
            return i;
        }
        if (!folded_match && equals_folded(schemas_[i].name, name)) {
            folded_match = i;
        }
    }
    return folded_match;
}

std::optional<std::uint32_t> NameIndex::find_relation(std::optional<std::uint32_t> schema,
                                                      std::string_view name) const {
    const std::string key = fold_copy(name);
    auto first = std::lower_bound(
        by_name_.begin(), by_name_.end(), key,
        [this](std::uint32_t r, const std::string& k) { return relations_[r].folded < k; });
    std::optional<std::uint32_t> folded_match;
    for (auto it = first; it != by_name_.end() && relations_[*it].folded == key; ++it) {
        const IndexedRelation& r = relations_[*it];
        if (schema && r.schema != *schema) {
            continue;
        }
        if (r.name == name) {
            return *it;
        }
        if (!folded_match) {
            folded_match = *it;
        }
    }
    return folded_match;
}

}  // namespace db::completion
