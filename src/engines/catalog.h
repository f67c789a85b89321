// The description of one connection's database: schemas, relations, columns, keys, indexes and
// row counts. Plain data filled in one pass by an engine and replaced whole, never patched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {

enum class TypeClass { Integer = 0, Real, Text, Blob, Boolean, Temporal, Decimal, Other };

// The class of a type text as the database reports it (first matching rule wins).
TypeClass type_class_of(std::string_view data_type);

struct Column {
    std::string name;
    std::string data_type;
    std::optional<std::string> default_value;
    bool not_null = false;
    bool primary_key = false;
    TypeClass type_class = TypeClass::Other;
};

struct ForeignKey {
    std::string column;
    std::string referenced_table;
    std::string referenced_column;
};

struct Index {
    std::string name;
    bool unique = false;
    std::vector<std::string> columns;
};

struct Relation {
    std::string name;
    bool is_view = false;
    std::vector<Column> columns;
    std::vector<ForeignKey> foreign_keys;
    std::vector<Index> indexes;
    std::optional<std::uint64_t> row_count;
};

struct Schema {
    std::string name;
    std::vector<Relation> relations;
};

struct RelationRef {
    std::string schema;
    std::string relation;
    bool operator==(const RelationRef&) const = default;
};

struct Catalog {
    std::vector<Schema> schemas;

    // The first schema of that name only; a later schema of the same name is not searched.
    const Relation* find(std::string_view schema, std::string_view relation) const;
    // Schemas in order, relations in order; the first match wins.
    std::optional<RelationRef> find_by_relation_name(std::string_view relation) const;
    // Every relation of every schema, views included.
    std::size_t table_count() const;
    // The first relation of the first schema that is not a view.
    std::optional<RelationRef> default_relation() const;
};

// Adds one (index, column) row: appended to the first index of that name, else a new index.
void add_index_row(std::vector<Index>& indexes, std::string_view name, bool unique,
                   std::string column);

}  // namespace db
