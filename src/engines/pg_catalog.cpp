#include "engines/pg_catalog.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engines/pg_error.h"
#include "engines/pg_handles.h"
#include "engines/pg_pipeline.h"
#include "engines/pg_row_counts.h"

namespace db {
namespace {

// The texts of one relation's queries with the relation's parameters left out: the same views,
// tables and conditions, each row carrying the schema and relation it belongs to. The joins of
// the key views go through materialized subqueries because over a whole database the planner
// otherwise picks nested loops over constraint_column_usage (seconds instead of milliseconds);
// the rows are the same.
constexpr const char* k_relations_sql =
    "SELECT table_schema, table_name, table_type FROM information_schema.tables WHERE "
    "table_schema NOT IN ('pg_catalog', 'information_schema') ORDER BY table_schema, table_name";

// Needs no ORDER BY, because add_columns collects these rows in sets.
constexpr const char* k_primary_keys_sql =
    "WITH tc AS MATERIALIZED (SELECT constraint_schema, constraint_name, table_schema, table_name "
    "FROM information_schema.table_constraints WHERE constraint_type = 'PRIMARY KEY' AND "
    "table_schema NOT IN ('pg_catalog', 'information_schema')), kcu AS MATERIALIZED (SELECT "
    "constraint_schema, constraint_name, column_name FROM information_schema.key_column_usage) "
    "SELECT tc.table_schema, tc.table_name, kcu.column_name FROM tc JOIN kcu ON "
    "tc.constraint_name = kcu.constraint_name AND tc.constraint_schema = kcu.constraint_schema";

// The order matters: add_columns appends columns as the rows come, so ordinal_position decides how
// they appear in the relation.
constexpr const char* k_columns_sql =
    "SELECT table_schema, table_name, column_name, data_type, is_nullable, column_default FROM "
    "information_schema.columns WHERE table_schema NOT IN ('pg_catalog', 'information_schema') "
    "ORDER BY table_schema, table_name, ordinal_position";

// One relation's rows come in the order of its constraints and their columns.
constexpr const char* k_foreign_keys_sql =
    "WITH tc AS MATERIALIZED (SELECT constraint_schema, constraint_name, table_schema, table_name "
    "FROM information_schema.table_constraints WHERE constraint_type = 'FOREIGN KEY' AND "
    "table_schema NOT IN ('pg_catalog', 'information_schema')), kcu AS MATERIALIZED (SELECT "
    "constraint_schema, constraint_name, column_name, ordinal_position FROM "
    "information_schema.key_column_usage), ccu AS MATERIALIZED (SELECT constraint_schema, "
    "constraint_name, table_name, column_name FROM information_schema.constraint_column_usage) "
    "SELECT tc.table_schema, tc.table_name, kcu.column_name, ccu.table_name, ccu.column_name "
    "FROM tc JOIN kcu ON tc.constraint_name = kcu.constraint_name AND tc.constraint_schema = "
    "kcu.constraint_schema JOIN ccu ON ccu.constraint_name = tc.constraint_name AND "
    "ccu.constraint_schema = tc.constraint_schema ORDER BY tc.table_schema, tc.table_name, "
    "tc.constraint_name, kcu.ordinal_position, ccu.table_name, ccu.column_name";

// Gives one row for each indexed column. Sorting by the place in indkey keeps the index's own
// column order: an index on (b, a) yields b first, even if a comes first in the table.
constexpr const char* k_indexes_sql =
    "SELECT n.nspname, t.relname, i.relname, ix.indisunique, a.attname FROM pg_catalog.pg_class "
    "t JOIN pg_catalog.pg_namespace n ON n.oid = t.relnamespace JOIN pg_catalog.pg_index ix ON "
    "t.oid = ix.indrelid JOIN pg_catalog.pg_class i ON i.oid = ix.indexrelid JOIN "
    "pg_catalog.pg_attribute a ON a.attrelid = t.oid AND a.attnum = ANY(ix.indkey) WHERE "
    "n.nspname NOT IN ('pg_catalog', 'information_schema') ORDER BY n.nspname, t.relname, "
    "i.relname, array_position(ix.indkey, a.attnum)";

// What the row counts must put back when they change it for themselves.
constexpr const char* k_timeout_sql = "SELECT pg_catalog.current_setting('statement_timeout')";

// The three statements have to use the same savepoint name. Release ends the batch on success;
// after a failure, rollback comes first and release follows, since rolling back to a savepoint
// leaves it in place.
constexpr const char* k_savepoint_sql = "SAVEPOINT velm_catalog";
constexpr const char* k_release_sql = "RELEASE SAVEPOINT velm_catalog";
constexpr const char* k_rollback_sql = "ROLLBACK TO SAVEPOINT velm_catalog";

// Positions of the results, in the order in which load_pg_catalog lists its queries. A query added
// or moved there has to be added or moved here as well.
enum Query : std::size_t { Relations, PrimaryKeys, Columns, ForeignKeys, Indexes, Timeout, Count };

// SQL NULL comes back as an empty string, so a caller that has to tell the two apart asks
// PQgetisnull first.
std::string field(const PGresult* result, int row, int column) {
    return std::string(PQgetvalue(result, row, column),
                       static_cast<std::size_t>(PQgetlength(result, row, column)));
}

// The separator keeps pairs apart that would otherwise join to the same text, such as "a" with
// "bc" and "ab" with "c".
std::string relation_key(std::string_view schema, std::string_view relation) {
    std::string key;
    key.reserve(schema.size() + relation.size() + 1);
    key.append(schema).push_back('\0');  // names cannot hold a NUL
    key.append(relation);
    return key;
}

// The relations of the catalogue by schema and name, for attaching rows of the other queries.
class RelationIndex {
  public:
    // Keeps pointers into the catalogue's vectors. Once it is built, no schema or relation may be
    // added or removed, or the pointers could dangle; filling the lists inside a relation does not
    // move it.
    explicit RelationIndex(Catalog& catalog) {
        for (Schema& schema : catalog.schemas) {
            for (Relation& relation : schema.relations) {
                by_key_.emplace(relation_key(schema.name, relation.name), &relation);
            }
        }
    }

    // The relation a row of (schema, relation, ...) belongs to; null for one not listed.
    Relation* of_row(const PGresult* result, int row) const {
        // These views point into the result's own memory and are used only for the lookup.
        const std::string_view schema(PQgetvalue(result, row, 0),
                                      static_cast<std::size_t>(PQgetlength(result, row, 0)));
        const std::string_view name(PQgetvalue(result, row, 1),
                                    static_cast<std::size_t>(PQgetlength(result, row, 1)));
        const auto found = by_key_.find(relation_key(schema, name));
        return found == by_key_.end() ? nullptr : found->second;
    }

  private:
    std::unordered_map<std::string, Relation*> by_key_;
};

// Groups the rows by schema, with schemas in order of first appearance and relations in row order.
Catalog relations_of(const PGresult* result) {
    Catalog catalog;
    std::unordered_map<std::string, std::size_t> schema_index;
    for (int row = 0; row < PQntuples(result); ++row) {
        std::string schema = field(result, row, 0);
        // The size before the push is the position the new schema will get: the first schema gets
        // 0, the next new one 1. For a schema already seen, emplace changes nothing and returns
        // the stored position. The map copies the name, so it can be moved into the catalogue
        // afterwards.
        auto [it, added] = schema_index.emplace(schema, catalog.schemas.size());
        if (added) {
            catalog.schemas.push_back(Schema{std::move(schema), {}});
        }
        Relation relation;
        relation.name = field(result, row, 1);
        // Every other table type, such as BASE TABLE, counts as not a view.
        relation.is_view = field(result, row, 2) == "VIEW";
        catalog.schemas[it->second].relations.push_back(std::move(relation));
    }
    return catalog;
}

// Works in two passes: the key column names are gathered by relation first, so that each column
// can be marked as it is built.
void add_columns(const RelationIndex& index, const PGresult* primary_keys,
                 const PGresult* columns) {
    std::unordered_map<const Relation*, std::unordered_set<std::string>> key_columns;
    for (int row = 0; row < PQntuples(primary_keys); ++row) {
        if (const Relation* relation = index.of_row(primary_keys, row)) {
            key_columns[relation].insert(field(primary_keys, row, 2));
        }
    }
    for (int row = 0; row < PQntuples(columns); ++row) {
        Relation* relation = index.of_row(columns, row);
        // A row can name a relation that the first query did not list; it is skipped.
        if (!relation) {
            continue;
        }
        Column column;
        column.name = field(columns, row, 2);
        column.data_type = field(columns, row, 3);
        column.not_null = field(columns, row, 4) == "NO";
        // No default leaves the field unset, which differs from a default whose text is empty.
        if (PQgetisnull(columns, row, 5) == 0) {
            column.default_value = field(columns, row, 5);
        }
        // Uses find rather than the subscript, which would add an empty set for each relation
        // without a primary key.
        const auto keys = key_columns.find(relation);
        column.primary_key = keys != key_columns.end() && keys->second.count(column.name) != 0;
        column.type_class = type_class_of(column.data_type);
        relation->columns.push_back(std::move(column));
    }
}

// Appends in row order, so the sorting done by the two queries carries over to the lists.
void add_keys_and_indexes(const RelationIndex& index, const PGresult* foreign_keys,
                          const PGresult* indexes) {
    for (int row = 0; row < PQntuples(foreign_keys); ++row) {
        if (Relation* relation = index.of_row(foreign_keys, row)) {
            relation->foreign_keys.push_back({field(foreign_keys, row, 2),
                                              field(foreign_keys, row, 3),
                                              field(foreign_keys, row, 4)});
        }
    }
    for (int row = 0; row < PQntuples(indexes); ++row) {
        if (Relation* relation = index.of_row(indexes, row)) {
            // Booleans arrive as the text "t" or "f".
            add_index_row(relation->indexes, field(indexes, row, 2), field(indexes, row, 3) == "t",
                          field(indexes, row, 4));
        }
    }
}

}  // namespace

namespace {

Outcome<Catalog> load(PGconn* conn, bool count_rows) {
    const bool in_block = PQtransactionStatus(conn) == PQTRANS_INTRANS;
    std::vector<PgStatement> statements;
    if (in_block) {
        statements.push_back({k_savepoint_sql, {}});
    }
    for (const char* sql : {k_relations_sql, k_primary_keys_sql, k_columns_sql, k_foreign_keys_sql,
                            k_indexes_sql, k_timeout_sql}) {
        statements.push_back({sql, {}});
    }
    if (in_block) {
        statements.push_back({k_release_sql, {}});
    }
    auto ran = run_pipeline(conn, statements, PgSync::AtEnd);
    if (!ran) {
        return Error{ran.error()};
    }
    const std::vector<PgResultPtr>& results = ran.value();
    for (const PgResultPtr& result : results) {
        if (!pg_succeeded(result)) {
            std::string message = pg_error_text(conn, result.get());
            if (in_block) {
                // The user's transaction goes on as if the catalogue had never been asked for.
                (void)run_pipeline(conn, {{k_rollback_sql, {}}, {k_release_sql, {}}},
                                   PgSync::AtEnd);
            }
            return Error{std::move(message)};
        }
    }
    const PgResultPtr* query = results.data() + (in_block ? 1 : 0);
    static_assert(Count == 6);

    Catalog catalog = relations_of(query[Relations].get());
    const RelationIndex index(catalog);
    add_columns(index, query[PrimaryKeys].get(), query[Columns].get());
    add_keys_and_indexes(index, query[ForeignKeys].get(), query[Indexes].get());
    if (count_rows) {
        const PGresult* timeout = query[Timeout].get();
        fill_pg_row_counts(
            conn, catalog,
            PQntuples(timeout) == 1 ? std::optional(field(timeout, 0, 0)) : std::nullopt);
    }
    return catalog;
}

}  // namespace

Outcome<Catalog> load_pg_catalog(PGconn* conn) {
    return load(conn, true);
}

Outcome<Catalog> load_pg_catalog_uncounted(PGconn* conn) {
    return load(conn, false);
}

}  // namespace db
