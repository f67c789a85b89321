#include "engines/mysql_catalog.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engines/mysql_handle.h"

namespace db {

namespace {

using Value = std::optional<std::string>;
using Row = std::vector<Value>;
using Rows = std::vector<Row>;

constexpr std::string_view k_tables_sql =
    "SELECT table_name, table_type FROM information_schema.tables WHERE table_schema = "
    "DATABASE() ORDER BY table_name";
constexpr std::string_view k_columns_sql =
    "SELECT column_name, column_type, is_nullable, column_key, column_default FROM "
    "information_schema.columns WHERE table_schema = DATABASE() AND table_name = ? ORDER BY "
    "ordinal_position";
constexpr std::string_view k_foreign_keys_sql =
    "SELECT column_name, referenced_table_name, referenced_column_name FROM "
    "information_schema.key_column_usage WHERE table_schema = DATABASE() AND table_name = ? AND "
    "referenced_table_name IS NOT NULL";
constexpr std::string_view k_indexes_sql =
    "SELECT index_name, non_unique, column_name FROM information_schema.statistics WHERE "
    "table_schema = DATABASE() AND table_name = ? ORDER BY index_name, seq_in_index";

Outcome<Rows> text_query(MYSQL* m, std::string_view sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
        return Error{mysql_error_text(m)};
    }
    MysqlResult result{mysql_store_result(m)};
    if (!result) {
        if (mysql_errno(m) != 0) {
            return Error{mysql_error_text(m)};
        }
        return Rows{};
    }
    unsigned fields = mysql_num_fields(result.get());
    Rows rows;
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        unsigned long* lengths = mysql_fetch_lengths(result.get());
        Row& out = rows.emplace_back();
        for (unsigned i = 0; i < fields; ++i) {
            out.push_back(row[i] ? Value{std::string(row[i], lengths[i])} : std::nullopt);
        }
    }
    return rows;
}

// A catalogue statement prepared once per load and run for every relation with the relation's
// name bound to its one parameter. Every result column is fetched as text.
class RelationQuery {
  public:
    static Outcome<RelationQuery> prepare(MYSQL* m, std::string_view sql) {
        MysqlStatement statement{mysql_stmt_init(m)};
        if (!statement) {
            return Error{mysql_error_text(m)};
        }
        if (mysql_stmt_prepare(statement.get(), sql.data(), sql.size()) != 0) {
            return Error{mysql_statement_error_text(statement.get())};
        }
        return RelationQuery{std::move(statement)};
    }

    Outcome<Rows> run(const std::string& relation) {
        MYSQL_STMT* s = statement_.get();
        unsigned long name_length = relation.size();
        MYSQL_BIND param{};
        param.buffer_type = MYSQL_TYPE_STRING;
        param.buffer = const_cast<char*>(relation.data());
        param.buffer_length = name_length;
        param.length = &name_length;
        if (mysql_stmt_bind_param(s, &param) != 0 || mysql_stmt_execute(s) != 0) {
            return Error{mysql_statement_error_text(s)};
        }
        Outcome<Rows> rows = fetch_all(s);
        mysql_stmt_free_result(s);
        return rows;
    }

  private:
    explicit RelationQuery(MysqlStatement statement) : statement_(std::move(statement)) {}

    static Outcome<Rows> fetch_all(MYSQL_STMT* s) {
        unsigned fields = mysql_stmt_field_count(s);
        constexpr unsigned long k_buffer = 256;
        std::vector<MYSQL_BIND> binds(fields);
        std::vector<std::string> buffers(fields, std::string(k_buffer, '\0'));
        std::vector<unsigned long> lengths(fields);
        std::vector<my_bool> nulls(fields);
        std::vector<my_bool> cut(fields);
        for (unsigned i = 0; i < fields; ++i) {
            binds[i] = MYSQL_BIND{};
            binds[i].buffer_type = MYSQL_TYPE_STRING;
            binds[i].buffer = buffers[i].data();
            binds[i].buffer_length = k_buffer;
            binds[i].length = &lengths[i];
            binds[i].is_null = &nulls[i];
            binds[i].error = &cut[i];
        }
        if (fields > 0 && mysql_stmt_bind_result(s, binds.data()) != 0) {
            return Error{mysql_statement_error_text(s)};
        }
        Rows rows;
        for (;;) {
            int status = mysql_stmt_fetch(s);
            if (status == MYSQL_NO_DATA) {
                return rows;
            }
            if (status == 1) {
                return Error{mysql_statement_error_text(s)};
            }
            Row& out = rows.emplace_back();
            for (unsigned i = 0; i < fields; ++i) {
                if (nulls[i]) {
                    out.emplace_back();
                } else if (lengths[i] <= k_buffer) {
                    out.emplace_back(std::string(buffers[i].data(), lengths[i]));
                } else {
                    // Longer than the bound buffer (a long default expression, say): fetch the
                    // whole value separately.
                    std::string whole(lengths[i], '\0');
                    unsigned long whole_length = 0;
                    MYSQL_BIND bind{};
                    bind.buffer_type = MYSQL_TYPE_STRING;
                    bind.buffer = whole.data();
                    bind.buffer_length = whole.size();
                    bind.length = &whole_length;
                    if (mysql_stmt_fetch_column(s, &bind, i, 0) != 0) {
                        return Error{mysql_statement_error_text(s)};
                    }
                    whole.resize(std::min<std::size_t>(whole_length, whole.size()));
                    out.emplace_back(std::move(whole));
                }
            }
        }
    }

    MysqlStatement statement_;
};

std::string text_or_empty(const Value& value) {
    return value.value_or(std::string());
}

bool equals(const Value& value, std::string_view text) {
    return value && *value == text;
}

std::string backtick_quoted(std::string_view name) {
    std::string out = "`";
    for (char c : name) {
        out += c;
        if (c == '`') {
            out += '`';
        }
    }
    out += '`';
    return out;
}

std::optional<std::uint64_t> row_count(MYSQL* m, std::string_view table) {
    Outcome<Rows> rows = text_query(m, "SELECT COUNT(*) FROM " + backtick_quoted(table));
    if (!rows || rows.value().empty() || rows.value().front().empty() ||
        !rows.value().front().front()) {
        return std::nullopt;
    }
    const std::string& text = *rows.value().front().front();
    std::uint64_t count = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (ec != std::errc{} || ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return count;
}

struct RelationQueries {
    RelationQuery columns;
    RelationQuery foreign_keys;
    RelationQuery indexes;
};

std::optional<Error> fill_relation(MYSQL* m, RelationQueries& queries, Relation& relation) {
    Outcome<Rows> columns = queries.columns.run(relation.name);
    if (!columns) {
        return Error{columns.error()};
    }
    for (Row& row : columns.value()) {
        Column column;
        column.name = text_or_empty(row[0]);
        column.data_type = text_or_empty(row[1]);
        column.not_null = equals(row[2], "NO");
        column.primary_key = equals(row[3], "PRI");
        column.default_value = std::move(row[4]);
        column.type_class = type_class_of(column.data_type);
        relation.columns.push_back(std::move(column));
    }
    Outcome<Rows> keys = queries.foreign_keys.run(relation.name);
    if (!keys) {
        return Error{keys.error()};
    }
    for (const Row& row : keys.value()) {
        relation.foreign_keys.push_back(
            ForeignKey{text_or_empty(row[0]), text_or_empty(row[1]), text_or_empty(row[2])});
    }
    Outcome<Rows> indexes = queries.indexes.run(relation.name);
    if (!indexes) {
        return Error{indexes.error()};
    }
    for (const Row& row : indexes.value()) {
        add_index_row(relation.indexes, text_or_empty(row[0]), equals(row[1], "0"),
                      text_or_empty(row[2]));
    }
    if (!relation.is_view) {
        relation.row_count = row_count(m, relation.name);
    }
    return std::nullopt;
}

}  // namespace

Outcome<Catalog> load_mysql_catalog(MYSQL* m) {
    Outcome<Rows> current = text_query(m, "SELECT DATABASE()");
    if (!current) {
        return Error{current.error()};
    }
    Schema schema;
    schema.name = "mysql";
    if (!current.value().empty() && !current.value().front().empty() &&
        current.value().front().front()) {
        schema.name = *current.value().front().front();
    }
    Outcome<Rows> tables = text_query(m, k_tables_sql);
    if (!tables) {
        return Error{tables.error()};
    }
    if (!tables.value().empty()) {
        auto columns = RelationQuery::prepare(m, k_columns_sql);
        if (!columns) {
            return Error{columns.error()};
        }
        auto foreign_keys = RelationQuery::prepare(m, k_foreign_keys_sql);
        if (!foreign_keys) {
            return Error{foreign_keys.error()};
        }
        auto indexes = RelationQuery::prepare(m, k_indexes_sql);
        if (!indexes) {
            return Error{indexes.error()};
        }
        RelationQueries queries{std::move(columns).value(), std::move(foreign_keys).value(),
                                std::move(indexes).value()};
        for (const Row& row : tables.value()) {
            Relation relation;
            relation.name = text_or_empty(row[0]);
            relation.is_view = equals(row[1], "VIEW");
            if (auto failure = fill_relation(m, queries, relation)) {
                return *failure;
            }
            schema.relations.push_back(std::move(relation));
        }
    }
    Catalog catalog;
    catalog.schemas.push_back(std::move(schema));
    return catalog;
}

}  // namespace db
