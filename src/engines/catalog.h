// The description of one connection's database: schemas, relations, columns, keys, indexes and
// row counts. Plain data filled in one pass by an engine and replaced whole, never patched: the
// worker freezes it with share_catalog and every reader on the interface side (session, tree,
// publishing, accessibility) holds that one read-only copy.
#pragma once

#include <cstdint>
#include <memory>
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

// Where a relation sits: indexes into `schemas` and that schema's `relations`.
struct RelationPosition {
    std::uint32_t schema = 0;
    std::uint32_t relation = 0;
    bool operator==(const RelationPosition&) const = default;
};

struct Catalog {
    std::vector<Schema> schemas;

    // The first schema of that name only; a later schema of the same name is not searched.
    const Relation* find(std::string_view schema, std::string_view relation) const;
    std::optional<RelationPosition> position(std::string_view schema,
                                             std::string_view relation) const;
    // Schemas in order, relations in order; the first match wins.
    std::optional<RelationRef> find_by_relation_name(std::string_view relation) const;
    // Every relation of every schema, views included.
    std::size_t table_count() const;
    // The first relation of the first schema that is not a view.
    std::optional<RelationRef> default_relation() const;

    // Sorts the name lookups that make the finds above logarithmic (until then, or once the
    // schemas no longer hold as many relations as when it ran, they scan) and takes the digest.
    void prepare();
    // A 64-bit digest of every schema, relation, kind, column name and type, in order: what the
    // search publication shows of the catalogue. Taken by prepare, else computed on each call.
    std::uint64_t names_digest() const;
    // Bytes held by the catalogue's own vectors and strings (lookups included), for accounting.
    std::size_t memory_bytes() const;

  private:
    bool indexed() const;

    // By (schema name, relation name, position) and by (relation name, position).
    std::vector<RelationPosition> by_qualified_name_;
    std::vector<RelationPosition> by_relation_name_;
    std::optional<std::uint64_t> names_digest_;
};

using CatalogPtr = std::shared_ptr<const Catalog>;

// The frozen, shared copy of a freshly loaded catalogue, lookups built.
CatalogPtr share_catalog(Catalog catalog);
// The memory_bytes of every shared catalogue still held by someone.
std::size_t live_catalog_bytes();
// The one empty catalogue every session starts with.
const CatalogPtr& empty_shared_catalog();

// Adds one (index, column) row: appended to the first index of that name, else a new index.
void add_index_row(std::vector<Index>& indexes, std::string_view name, bool unique,
                   std::string column);

}  // namespace db
