// The catalogue's names laid out for completion: every schema, relation and column with its name
// folded for matching, each relation's columns contiguous, and relations sorted by folded name for
// lookups. Built whole from a catalogue (a pure function, so it may run on any thread) and never
// changed afterwards; a new catalogue means a new index.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/catalog.h"

namespace db::completion {

struct IndexedSchema {
    std::string name;
    std::string folded;
    std::uint32_t first_relation = 0;
    std::uint32_t relation_count = 0;
};

struct IndexedRelation {
    std::string name;
    std::string folded;
    std::uint32_t schema = 0;
    bool is_view = false;
    std::uint32_t first_column = 0;
    std::uint32_t column_count = 0;
};

struct IndexedColumn {
    std::string name;
    std::string folded;
    std::string data_type;
    std::uint32_t relation = 0;
};

class NameIndex {
  public:
    NameIndex() = default;
    static NameIndex build(const Catalog& catalog);

    std::span<const IndexedSchema> schemas() const { return schemas_; }
    std::span<const IndexedRelation> relations() const { return relations_; }
    std::span<const IndexedRelation> relations_of(std::uint32_t schema) const;
    std::span<const IndexedColumn> columns_of(std::uint32_t relation) const;
    std::size_t column_count() const { return columns_.size(); }

    // Names compare without regard to ASCII case; among several that differ only in case the one
    // spelled exactly so wins, else the first in catalogue order.
    std::optional<std::uint32_t> find_schema(std::string_view name) const;
    // In `schema` when given, else in any schema (the first in catalogue order).
    std::optional<std::uint32_t> find_relation(std::optional<std::uint32_t> schema,
                                               std::string_view name) const;

  private:
    std::vector<IndexedSchema> schemas_;
    std::vector<IndexedRelation> relations_;
    std::vector<IndexedColumn> columns_;
    // Relation positions ordered by (folded name, position).
    std::vector<std::uint32_t> by_name_;
};

}  // namespace db::completion
