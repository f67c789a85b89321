#include "engines/catalog.h"

#include <algorithm>
#include <atomic>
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
    const std::optional<RelationPosition> at = position(schema, relation);
    return at ? &schemas[at->schema].relations[at->relation] : nullptr;
}

std::optional<RelationPosition> Catalog::position(std::string_view schema,
                                                  std::string_view relation) const {
    // Only the first schema of that name counts, whichever lookup answers.
    std::size_t first = schemas.size();
    for (std::size_t s = 0; s < schemas.size(); ++s) {
        if (schemas[s].name == schema) {
            first = s;
            break;
        }
    }
    if (first == schemas.size()) {
        return std::nullopt;
    }
    const std::vector<Relation>& relations = schemas[first].relations;
    if (!indexed()) {
        for (std::size_t r = 0; r < relations.size(); ++r) {
            if (relations[r].name == relation) {
                return RelationPosition{static_cast<std::uint32_t>(first),
                                        static_cast<std::uint32_t>(r)};
            }
        }
        return std::nullopt;
    }
    const RelationPosition probe{static_cast<std::uint32_t>(first), 0};
    const auto it = std::lower_bound(
        by_qualified_name_.begin(), by_qualified_name_.end(), probe,
        [this, relation](const RelationPosition& a, const RelationPosition& b) {
            // `b` is the probe: order by schema index within equal schema names.
            if (a.schema != b.schema) {
                const int names = schemas[a.schema].name.compare(schemas[b.schema].name);
                if (names != 0) {
                    return names < 0;
                }
                return a.schema < b.schema;
            }
            return schemas[a.schema].relations[a.relation].name < relation;
        });
    if (it != by_qualified_name_.end() && it->schema == first &&
        relations[it->relation].name == relation) {
        return *it;
    }
    return std::nullopt;
}

std::optional<RelationRef> Catalog::find_by_relation_name(std::string_view relation) const {
    if (indexed()) {
        const auto it =
            std::lower_bound(by_relation_name_.begin(), by_relation_name_.end(), relation,
                             [this](const RelationPosition& a, std::string_view name) {
                                 return schemas[a.schema].relations[a.relation].name < name;
                             });
        if (it == by_relation_name_.end() ||
            schemas[it->schema].relations[it->relation].name != relation) {
            return std::nullopt;
        }
        return RelationRef{schemas[it->schema].name, std::string(relation)};
    }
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

bool Catalog::indexed() const {
    return !by_relation_name_.empty() && by_relation_name_.size() == table_count();
}

void Catalog::prepare() {
    std::vector<RelationPosition> all;
    all.reserve(table_count());
    for (std::size_t s = 0; s < schemas.size(); ++s) {
        for (std::size_t r = 0; r < schemas[s].relations.size(); ++r) {
            all.push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(r)});
        }
    }
    const auto name = [this](const RelationPosition& p) -> const std::string& {
        return schemas[p.schema].relations[p.relation].name;
    };
    by_relation_name_ = all;
    // Stable, so equal names keep schema then relation order: the first match comes first.
    std::stable_sort(by_relation_name_.begin(), by_relation_name_.end(),
                     [&name](const RelationPosition& a, const RelationPosition& b) {
                         return name(a) < name(b);
                     });
    by_qualified_name_ = std::move(all);
    std::stable_sort(by_qualified_name_.begin(), by_qualified_name_.end(),
                     [this, &name](const RelationPosition& a, const RelationPosition& b) {
                         if (a.schema != b.schema) {
                             const int names =
                                 schemas[a.schema].name.compare(schemas[b.schema].name);
                             if (names != 0) {
                                 return names < 0;
                             }
                             return a.schema < b.schema;
                         }
                         return name(a) < name(b);
                     });
    names_digest_.reset();
    names_digest_ = names_digest();
}

namespace {

// FNV-1a over length-prefixed pieces, so no two sequences of names give the same byte stream.
class Digest {
  public:
    void add(std::string_view piece) {
        const std::uint64_t n = piece.size();
        for (int i = 0; i < 8; ++i) {
            byte(static_cast<unsigned char>(n >> (8 * i)));
        }
        for (char c : piece) {
            byte(static_cast<unsigned char>(c));
        }
    }
    std::uint64_t value() const { return hash_; }

  private:
    void byte(unsigned char b) {
        hash_ ^= b;
        hash_ *= 0x100000001b3ULL;
    }
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

}  // namespace

std::uint64_t Catalog::names_digest() const {
    if (names_digest_ && indexed()) {
        return *names_digest_;
    }
    Digest d;
    for (const Schema& schema : schemas) {
        d.add("schema");
        d.add(schema.name);
        for (const Relation& r : schema.relations) {
            d.add(r.is_view ? "view" : "table");
            d.add(r.name);
            for (const Column& c : r.columns) {
                d.add(c.name);
                d.add(c.data_type);
            }
        }
    }
    return d.value();
}

namespace {

std::size_t heap_bytes(const std::string& s) {
    // Short strings live inside the object itself.
    return s.capacity() > 15 ? s.capacity() + 1 : 0;
}

template <class T>
std::size_t vector_bytes(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}

}  // namespace

std::size_t Catalog::memory_bytes() const {
    std::size_t bytes = sizeof(Catalog) + vector_bytes(schemas) + vector_bytes(by_qualified_name_) +
                        vector_bytes(by_relation_name_);
    for (const Schema& schema : schemas) {
        bytes += heap_bytes(schema.name) + vector_bytes(schema.relations);
        for (const Relation& r : schema.relations) {
            bytes += heap_bytes(r.name) + vector_bytes(r.columns) + vector_bytes(r.foreign_keys) +
                     vector_bytes(r.indexes);
            for (const Column& c : r.columns) {
                bytes += heap_bytes(c.name) + heap_bytes(c.data_type) +
                         (c.default_value ? heap_bytes(*c.default_value) : 0);
            }
            for (const ForeignKey& k : r.foreign_keys) {
                bytes += heap_bytes(k.column) + heap_bytes(k.referenced_table) +
                         heap_bytes(k.referenced_column);
            }
            for (const Index& i : r.indexes) {
                bytes += heap_bytes(i.name) + vector_bytes(i.columns);
                for (const std::string& c : i.columns) {
                    bytes += heap_bytes(c);
                }
            }
        }
    }
    return bytes;
}

namespace {

std::atomic<std::size_t> g_live_bytes{0};

}  // namespace

CatalogPtr share_catalog(Catalog catalog) {
    catalog.prepare();
    const std::size_t bytes = catalog.memory_bytes();
    g_live_bytes += bytes;
    return CatalogPtr(new Catalog(std::move(catalog)), [bytes](const Catalog* shared) {
        g_live_bytes -= bytes;
        delete shared;
    });
}

std::size_t live_catalog_bytes() {
    return g_live_bytes.load();
}

const CatalogPtr& empty_shared_catalog() {
    static const CatalogPtr empty = std::make_shared<const Catalog>();
    return empty;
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
