#include "engines/mysql_catalog.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engines/mysql_handle.h"
#include "engines/mysql_row_counts.h"

namespace db {

namespace {

using Value = std::optional<std::string>;
using Row = std::vector<Value>;
using Rows = std::vector<Row>;

// One table's queries without the table parameter: each row leads with its table's name. The
// names sort without regard to case (information_schema's collation); the byte order breaks
// ties, so tables whose names differ only in case keep one order.
constexpr std::string_view k_tables_sql =
    "SELECT table_name, table_type FROM information_schema.tables WHERE table_schema = "
    "DATABASE() ORDER BY table_name, BINARY table_name";
constexpr std::string_view k_columns_sql =
    "SELECT table_name, column_name, column_type, is_nullable, column_key, column_default FROM "
    "information_schema.columns WHERE table_schema = DATABASE() ORDER BY table_name, "
    "BINARY table_name, ordinal_position";
constexpr std::string_view k_foreign_keys_sql =
    "SELECT table_name, column_name, referenced_table_name, referenced_column_name FROM "
    "information_schema.key_column_usage WHERE table_schema = DATABASE() AND "
    "referenced_table_name IS NOT NULL";
constexpr std::string_view k_indexes_sql =
    "SELECT table_name, index_name, non_unique, column_name FROM information_schema.statistics "
    "WHERE table_schema = DATABASE() ORDER BY table_name, "
    "BINARY table_name, index_name, seq_in_index";

Outcome<Rows> text_query(MYSQL* m, std::string_view sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
        return Error{mysql_error_text(m)};
    }
    // Storing the whole result on the client leaves the connection ready for the next query.
    MysqlResult result{mysql_store_result(m)};
    if (!result) {
        // A null result is also normal for a statement that returns no rows set, so only the error
        // number tells failure apart.
        if (mysql_errno(m) != 0) {
            return Error{mysql_error_text(m)};
        }
        return Rows{};
    }
    const unsigned fields = mysql_num_fields(result.get());
    Rows rows;
    rows.reserve(mysql_num_rows(result.get()));
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        // The lengths belong to the row just fetched and must be read again for each one. They
        // keep values with embedded zero bytes whole.
        const unsigned long* lengths = mysql_fetch_lengths(result.get());
        Row& out = rows.emplace_back();
        out.reserve(fields);
        for (unsigned i = 0; i < fields; ++i) {
            // SQL NULL becomes nullopt, while an empty string stays a present value.
            out.push_back(row[i] ? Value{std::string(row[i], lengths[i])} : std::nullopt);
        }
    }
    return rows;
}

std::string text_or_empty(const Value& value) {
    return value.value_or(std::string());
}

// NULL equals no text, so a missing flag reads as false.
bool equals(const Value& value, std::string_view text) {
    return value && *value == text;
}

// The tables by name, for attaching the rows of the other queries; null for a table not listed.
class TableIndex {
  public:
    // Holds pointers into schema.relations, so that vector must not grow or be moved from while
    // the index is in use.
    explicit TableIndex(Schema& schema) {
        for (Relation& relation : schema.relations) {
            by_name_.emplace(relation.name, &relation);
        }
    }
    Relation* of_row(const Row& row) const {
        if (row.empty() || !row[0]) {
            return nullptr;
        }
        const auto found = by_name_.find(*row[0]);
        return found == by_name_.end() ? nullptr : found->second;
    }

  private:
    std::unordered_map<std::string, Relation*> by_name_;
};

// Takes the rows as mutable because the default value is moved out of them.
void add_columns(const TableIndex& index, Rows& rows) {
    for (Row& row : rows) {
        Relation* relation = index.of_row(row);
        // Guards the reads up to row[5]. Rows of a table missing from the list, such as one
        // created between the two queries, are skipped.
        if (!relation || row.size() < 6) {
            continue;
        }
        Column column;
        column.name = text_or_empty(row[1]);
        column.data_type = text_or_empty(row[2]);
        column.not_null = equals(row[3], "NO");
        column.primary_key = equals(row[4], "PRI");
        // Moved as an optional, so no default stays distinct from an empty string default.
        column.default_value = std::move(row[5]);
        column.type_class = type_class_of(column.data_type);
        relation->columns.push_back(std::move(column));
    }
}

void add_foreign_keys(const TableIndex& index, const Rows& rows) {
    for (const Row& row : rows) {
        Relation* relation = index.of_row(row);
        if (relation && row.size() >= 4) {
            relation->foreign_keys.push_back(
                ForeignKey{text_or_empty(row[1]), text_or_empty(row[2]), text_or_empty(row[3])});
        }
    }
}

void add_indexes(const TableIndex& index, const Rows& rows) {
    for (const Row& row : rows) {
        Relation* relation = index.of_row(row);
        if (relation && row.size() >= 4) {
            // The server reports non_unique, so "0" means the index is unique.
            add_index_row(relation->indexes, text_or_empty(row[1]), equals(row[2], "0"),
                          text_or_empty(row[3]));
        }
    }
}

}  // namespace

Outcome<Catalog> load_mysql_catalog(MYSQL* m) {
    Outcome<Rows> current = text_query(m, "SELECT DATABASE()");
    if (!current) {
        return Error{current.error()};
    }
    Schema schema;
    schema.name = "mysql";
    // With no database selected the query still returns one row, holding NULL, so the value itself
    // is tested as well as the row.
    if (!current.value().empty() && !current.value().front().empty() &&
        current.value().front().front()) {
        schema.name = *current.value().front().front();
    }
    Outcome<Rows> tables = text_query(m, k_tables_sql);
    if (!tables) {
        return Error{tables.error()};
    }
    for (const Row& row : tables.value()) {
        Relation relation;
        relation.name = text_or_empty(row[0]);
        relation.is_view = equals(row[1], "VIEW");
        schema.relations.push_back(std::move(relation));
    }
    if (!schema.relations.empty()) {
        // Built only once every relation is in place, since a later push_back could move them and
        // leave its pointers dangling.
        const TableIndex index(schema);
        Outcome<Rows> columns = text_query(m, k_columns_sql);
        if (!columns) {
            return Error{columns.error()};
        }
        add_columns(index, columns.value());
        Outcome<Rows> keys = text_query(m, k_foreign_keys_sql);
        if (!keys) {
            return Error{keys.error()};
        }
        add_foreign_keys(index, keys.value());
        Outcome<Rows> indexes = text_query(m, k_indexes_sql);
        if (!indexes) {
            return Error{indexes.error()};
        }
        add_indexes(index, indexes.value());
    }
    Catalog catalog;
    catalog.schemas.push_back(std::move(schema));
    // Needs the finished relations: views are told apart by is_view and get no count query.
    fill_mysql_row_counts(m, catalog);
    return catalog;
}

}  // namespace db
