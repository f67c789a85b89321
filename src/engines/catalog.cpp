/*
 * Sorts type texts into classes, searches a filled catalog and groups index rows. The searches are
 * linear and compare names exactly, letter case included. find returns a pointer into the catalog,
 * usable only until the catalog is changed or replaced, whereas the RelationRef results are copies
 * that can be kept.
 */
#include "engines/catalog.h"

#include <algorithm>
#include <utility>

namespace db {

namespace {

bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

}  // namespace

// Rules look for a substring in upper-cased text, so "varchar(20)" passes INT and BOOL and becomes
// Text at CHAR. INT comes first and wins over any later match, so reordering the rules changes
// results.
TypeClass type_class_of(std::string_view data_type) {
    std::string upper(data_type);
    // Only ASCII letters are shifted, so the result does not depend on the locale.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    if (contains(upper, "INT")) {
        return TypeClass::Integer;
    }
    if (contains(upper, "BOOL")) {
        return TypeClass::Boolean;
    }
    if (contains(upper, "CHAR") || contains(upper, "CLOB") || contains(upper, "TEXT")) {
        return TypeClass::Text;
    }
    if (contains(upper, "BLOB") || upper.empty()) {
        return TypeClass::Blob;
    }
    if (contains(upper, "REAL") || contains(upper, "FLOA") || contains(upper, "DOUB")) {
        return TypeClass::Real;
    }
    if (contains(upper, "DATE") || contains(upper, "TIME")) {
        return TypeClass::Temporal;
    }
    if (contains(upper, "NUMERIC") || contains(upper, "DECIMAL") || contains(upper, "MONEY")) {
        return TypeClass::Decimal;
    }
    return TypeClass::Other;
}

const Relation* Catalog::find(std::string_view schema, std::string_view relation) const {
    for (const Schema& s : schemas) {
        if (s.name != schema) {
            continue;
        }
        for (const Relation& r : s.relations) {
            if (r.name == relation) {
                return &r;
            }
        }
        return nullptr;
    }
    return nullptr;
}

std::optional<RelationRef> Catalog::find_by_relation_name(std::string_view relation) const {
    for (const Schema& s : schemas) {
        for (const Relation& r : s.relations) {
            if (r.name == relation) {
                return RelationRef{s.name, r.name};
            }
        }
    }
    return std::nullopt;
}

std::size_t Catalog::table_count() const {
    std::size_t count = 0;
    for (const Schema& s : schemas) {
        count += s.relations.size();
    }
    return count;
}

std::optional<RelationRef> Catalog::default_relation() const {
    if (schemas.empty()) {
        return std::nullopt;
    }
    const Schema& first = schemas.front();
    // Later schemas are not tried: if the first holds only views, there is no default.
    for (const Relation& r : first.relations) {
        if (!r.is_view) {
            return RelationRef{first.name, r.name};
        }
    }
    return std::nullopt;
}

// Rows (a, id), (a, name), (b, id) give index a with columns id, name and index b with id. Columns
// keep the order of the rows, so rows must arrive in index order; `unique` is taken from the first
// row of a name.
void add_index_row(std::vector<Index>& indexes, std::string_view name, bool unique,
                   std::string column) {
    for (Index& index : indexes) {
        if (index.name == name) {
            index.columns.push_back(std::move(column));
            return;
        }
    }
    indexes.push_back(Index{std::string(name), unique, {std::move(column)}});
}

}  // namespace db
