#include "per_relation_catalog.h"

#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engines/mysql_handle.h"
#include "engines/pg_error.h"
#include "engines/pg_handles.h"
#include "engines/sql_text.h"

namespace db::reference {

namespace {

// The ordering makes the schemas and relations of the catalog come out in a fixed order.
constexpr const char* k_pg_relations_sql =
    "SELECT table_schema, table_name, table_type FROM information_schema.tables WHERE "
    "table_schema NOT IN ('pg_catalog', 'information_schema') ORDER BY table_schema, table_name";

// fill_pg_relation reads the results by position, so the order of these queries and of their
// columns must match it. Each takes the schema as $1 and the relation name as $2. The index query
// gives one row per indexed column, sorted by the place in the index: an index on (b, a) yields b
// before a, whatever their order in the table. Index parts that are expressions have no matching
// attribute and yield no row.
constexpr const char* k_pg_relation_sql[] = {
    // primary key columns
    "SELECT kcu.column_name FROM information_schema.table_constraints tc JOIN "
    "information_schema.key_column_usage kcu ON tc.constraint_name = kcu.constraint_name AND "
    "tc.constraint_schema = kcu.constraint_schema WHERE tc.constraint_type = 'PRIMARY KEY' AND "
    "tc.table_schema = $1 AND tc.table_name = $2",
    // columns
    "SELECT column_name, data_type, is_nullable, column_default FROM information_schema.columns "
    "WHERE table_schema = $1 AND table_name = $2 ORDER BY ordinal_position",
    // foreign keys
    "SELECT kcu.column_name, ccu.table_name, ccu.column_name FROM "
    "information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu ON "
    "tc.constraint_name = kcu.constraint_name AND tc.constraint_schema = kcu.constraint_schema "
    "JOIN information_schema.constraint_column_usage ccu ON ccu.constraint_name = "
    "tc.constraint_name AND ccu.constraint_schema = tc.constraint_schema WHERE "
    "tc.constraint_type = 'FOREIGN KEY' AND tc.table_schema = $1 AND tc.table_name = $2",
    // indexes
    "SELECT i.relname, ix.indisunique, a.attname FROM pg_class t JOIN pg_namespace n ON n.oid = "
    "t.relnamespace JOIN pg_index ix ON t.oid = ix.indrelid JOIN pg_class i ON i.oid = "
    "ix.indexrelid JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = ANY(ix.indkey) "
    "WHERE n.nspname = $1 AND t.relname = $2 ORDER BY i.relname, array_position(ix.indkey, "
    "a.attnum)",
};

// PQgetvalue returns an empty string for SQL NULL, so a caller that must tell the two apart has to
// ask PQgetisnull as well.
std::string pg_field(const PgResultPtr& result, int row, int column) {
    return std::string(PQgetvalue(result.get(), row, column),
                       static_cast<std::size_t>(PQgetlength(result.get(), row, column)));
}

// A null result, as libpq returns when it runs out of memory, counts as a failure, and so does a
// command that returns no row set.
bool pg_rows(const PgResultPtr& result) {
    return result && PQresultStatus(result.get()) == PGRES_TUPLES_OK;
}

// Accepts only a complete, non-negative number that fits Int: "42" gives 42, while "", "4x" and
// "-1" give nullopt. The sign is tested before the cast, which would turn -1 into
// 18446744073709551615.
template <class Int>
std::optional<std::uint64_t> parse_count(std::string_view text) {
    Int count = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (ec != std::errc{} || end != text.data() + text.size() || count < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(count);
}

using Value = std::optional<std::string>;
using Row = std::vector<Value>;
using Rows = std::vector<Row>;

constexpr std::string_view k_mysql_tables_sql =
    "SELECT table_name, table_type FROM information_schema.tables WHERE table_schema = "
    "DATABASE() ORDER BY table_name, BINARY table_name";
// The loader picks these by position: columns, foreign keys, then indexes. Each has one parameter,
// the table name, and takes the schema from DATABASE(), so the connection's current database
// decides what is found.
constexpr std::string_view k_mysql_relation_sql[] = {
    "SELECT column_name, column_type, is_nullable, column_key, column_default FROM "
    "information_schema.columns WHERE table_schema = DATABASE() AND table_name = ? ORDER BY "
    "ordinal_position",
    "SELECT column_name, referenced_table_name, referenced_column_name FROM "
    "information_schema.key_column_usage WHERE table_schema = DATABASE() AND table_name = ? AND "
    "referenced_table_name IS NOT NULL",
    "SELECT index_name, non_unique, column_name FROM information_schema.statistics WHERE "
    "table_schema = DATABASE() AND table_name = ? ORDER BY index_name, seq_in_index",
};

Outcome<Rows> mysql_text_query(MYSQL* m, std::string_view sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
        return Error{mysql_error_text(m)};
    }
    // Reads the complete result to the client, which frees the connection for the next statement.
    MysqlResult result{mysql_store_result(m)};
    if (!result) {
        // A null result means either a failure or a statement that returns no rows; the error
        // number tells which, and the second case gives an empty list.
        if (mysql_errno(m) != 0) {
            return Error{mysql_error_text(m)};
        }
        return Rows{};
    }
    const unsigned fields = mysql_num_fields(result.get());
    Rows rows;
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        // The lengths belong to the row just fetched, so they are asked for again each time. They
        // also keep values with embedded NUL bytes whole.
        const unsigned long* lengths = mysql_fetch_lengths(result.get());
        Row& out = rows.emplace_back();
        for (unsigned i = 0; i < fields; ++i) {
            // A null pointer is SQL NULL and becomes nullopt, distinct from an empty string.
            out.push_back(row[i] ? Value{std::string(row[i], lengths[i])} : std::nullopt);
        }
    }
    return rows;
}

// One statement prepared once and run per table with the table's name bound; every column is
// fetched as text, a value longer than the buffer separately.
Outcome<Rows> mysql_run_bound(MYSQL_STMT* s, const std::string& table) {
    unsigned long name_length = table.size();
    MYSQL_BIND param{};
    param.buffer_type = MYSQL_TYPE_STRING;
    // MYSQL_BIND serves input and output alike and so wants a non-const pointer; for a parameter
    // the library only reads the buffer.
    param.buffer = const_cast<char*>(table.data());
    param.buffer_length = name_length;
    // The library follows this pointer during execute, so name_length has to live until then.
    param.length = &name_length;
    if (mysql_stmt_bind_param(s, &param) != 0 || mysql_stmt_execute(s) != 0) {
        return Error{mysql_statement_error_text(s)};
    }
    const unsigned fields = mysql_stmt_field_count(s);
    constexpr unsigned long k_buffer = 256;
    // These vectors get their full size here and must not grow later: the binds keep pointers into
    // the others, and each fetch writes through them.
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
        // Besides success, error and end of data, a fetch can report truncation. That status falls
        // through as an ordinary row, since long values are fetched again below.
        const int status = mysql_stmt_fetch(s);
        if (status == MYSQL_NO_DATA) {
            break;
        }
        if (status == 1) {
            mysql_stmt_free_result(s);
            return Error{mysql_statement_error_text(s)};
        }
        Row& out = rows.emplace_back();
        for (unsigned i = 0; i < fields; ++i) {
            // Tested first, because buffer and length mean nothing for a NULL value.
            if (nulls[i]) {
                out.emplace_back();
            } else if (lengths[i] <= k_buffer) {
                out.emplace_back(std::string(buffers[i].data(), lengths[i]));
            } else {
                // The reported length is the full one even if the buffer was too small. A value of
                // 300 bytes puts 256 in the buffer and 300 in lengths, so a string of 300 is made
                // and filled from offset 0. Exactly 256 bytes still fit the buffer, as the length
                // is used and no terminator is needed.
                std::string whole(lengths[i], '\0');
                unsigned long whole_length = 0;
                MYSQL_BIND bind{};
                bind.buffer_type = MYSQL_TYPE_STRING;
                bind.buffer = whole.data();
                bind.buffer_length = whole.size();
                bind.length = &whole_length;
                // Reads the column again from the current row, so it has to happen before the next
                // fetch.
                if (mysql_stmt_fetch_column(s, &bind, i, 0) != 0) {
                    mysql_stmt_free_result(s);
                    return Error{mysql_statement_error_text(s)};
                }
                // whole_length is the column's total length; the minimum keeps resize from growing
                // the string past what was fetched.
                whole.resize(std::min<std::size_t>(whole_length, whole.size()));
                out.emplace_back(std::move(whole));
            }
        }
    }
    // Rows are streamed, not stored on the client, so the result is released before the statement
    // runs for the next table or the connection takes another query.
    mysql_stmt_free_result(s);
    return rows;
}

// For fields where NULL and empty need no distinction; NULL becomes an empty string.
std::string text(const Value& value) {
    return value.value_or(std::string());
}

}  // namespace

// Returns the error, or nullopt on success. All four metadata results are fetched before the
// relation is changed, so a failure among them leaves it with just its name and kind.
std::optional<Error> fill_pg_relation(PGconn* conn, const std::string& schema, Relation& relation) {
    const char* params[2] = {schema.c_str(), relation.name.c_str()};
    PgResultPtr results[4];
    for (int i = 0; i < 4; ++i) {
        // The final 0 asks for results in text form, which is why booleans are later compared with
        // "t". The parameters are text as well, so libpq needs no lengths for them.
        results[i].reset(
            PQexecParams(conn, k_pg_relation_sql[i], 2, nullptr, params, nullptr, nullptr, 0));
        if (!pg_rows(results[i])) {
            return Error{pg_error_text(conn, results[i].get())};
        }
    }
    // The column query does not tell which columns form the primary key, so their names are
    // gathered first and looked up for each column.
    std::set<std::string> primary_key;
    for (int row = 0; row < PQntuples(results[0].get()); ++row) {
        primary_key.insert(pg_field(results[0], row, 0));
    }
    for (int row = 0; row < PQntuples(results[1].get()); ++row) {
        Column column;
        column.name = pg_field(results[1], row, 0);
        column.data_type = pg_field(results[1], row, 1);
        column.not_null = pg_field(results[1], row, 2) == "NO";
        // Keeps a column without a default apart from one whose default expression is present;
        // pg_field alone would give an empty string for the missing one.
        if (PQgetisnull(results[1].get(), row, 3) == 0) {
            column.default_value = pg_field(results[1], row, 3);
        }
        column.primary_key = primary_key.count(column.name) != 0;
        column.type_class = type_class_of(column.data_type);
        relation.columns.push_back(std::move(column));
    }
    for (int row = 0; row < PQntuples(results[2].get()); ++row) {
        relation.foreign_keys.push_back({pg_field(results[2], row, 0), pg_field(results[2], row, 1),
                                         pg_field(results[2], row, 2)});
    }
    for (int row = 0; row < PQntuples(results[3].get()); ++row) {
        // Called once per index column, so a two-column index arrives as two calls with the same
        // name, in key order.
        add_index_row(relation.indexes, pg_field(results[3], row, 0),
                      pg_field(results[3], row, 1) == "t", pg_field(results[3], row, 2));
    }
    if (!relation.is_view) {
        // A table name cannot be a bound parameter, so schema and name are quoted as identifiers
        // and placed in the text.
        const std::string sql = "SELECT COUNT(*) FROM " + quote_identifier(schema, '"') + "." +
                                quote_identifier(relation.name, '"');
        PgResultPtr count(PQexec(conn, sql.c_str()));
        // A count can fail where the metadata succeeded, for instance without the right to read
        // the table. The relation is then kept with no row count.
        if (pg_rows(count) && PQntuples(count.get()) == 1) {
            relation.row_count = parse_count<std::int64_t>(pg_field(count, 0, 0));
        }
    }
    return std::nullopt;
}

Outcome<Catalog> load_pg_catalog_per_relation(PGconn* conn) {
    PgResultPtr relations(PQexec(conn, k_pg_relations_sql));
    if (!pg_rows(relations)) {
        return Error{pg_error_text(conn, relations.get())};
    }
    Catalog catalog;
    std::map<std::string, std::size_t> schema_index;
    for (int row = 0; row < PQntuples(relations.get()); ++row) {
        const std::string schema = pg_field(relations, row, 0);
        // The size is the index a new schema would get; for a schema already seen, emplace changes
        // nothing and returns the old index. With "app" at 0, the next new schema gets 1. An index
        // stays right when push_back moves the vector's elements, where a pointer would not.
        auto [it, added] = schema_index.emplace(schema, catalog.schemas.size());
        if (added) {
            catalog.schemas.push_back(Schema{schema, {}});
        }
        Relation relation;
        relation.name = pg_field(relations, row, 1);
        // Whatever is not reported as "VIEW" counts as a table here and has its rows counted
        // later.
        relation.is_view = pg_field(relations, row, 2) == "VIEW";
        catalog.schemas[it->second].relations.push_back(std::move(relation));
    }
    // Filling starts once the list is complete, so the references into the vectors stay valid
    // during the queries.
    for (Schema& schema : catalog.schemas) {
        for (Relation& relation : schema.relations) {
            if (auto failure = fill_pg_relation(conn, schema.name, relation)) {
                // One failed relation discards the whole catalog; callers never get a partial one.
                return *failure;
            }
        }
    }
    return catalog;
}

Outcome<Catalog> load_mysql_catalog_per_relation(MYSQL* m) {
    Outcome<Rows> current = mysql_text_query(m, "SELECT DATABASE()");
    if (!current) {
        return Error{current.error()};
    }
    Schema schema;
    schema.name = "mysql";
    // DATABASE() is NULL when no database is selected, and the schema then keeps the name set
    // above. The test for an empty result must come before the access to its first row.
    if (!current.value().empty() && current.value()[0][0]) {
        schema.name = *current.value()[0][0];
    }
    Outcome<Rows> tables = mysql_text_query(m, k_mysql_tables_sql);
    if (!tables) {
        return Error{tables.error()};
    }
    std::vector<MysqlStatement> statements;
    for (std::string_view sql : k_mysql_relation_sql) {
        MysqlStatement statement{mysql_stmt_init(m)};
        // Without a statement handle there is nothing to ask for the error, so the connection's
        // own error text is used in that case.
        if (!statement || mysql_stmt_prepare(statement.get(), sql.data(), sql.size()) != 0) {
            return Error{statement ? mysql_statement_error_text(statement.get())
                                   : mysql_error_text(m)};
        }
        statements.push_back(std::move(statement));
    }
    for (const Row& table : tables.value()) {
        Relation relation;
        relation.name = text(table[0]);
        // Comparing optionals lets a NULL type simply be unequal instead of needing a test of its
        // own.
        relation.is_view = table[1] == Value{"VIEW"};
        Outcome<Rows> columns = mysql_run_bound(statements[0].get(), relation.name);
        Outcome<Rows> keys = mysql_run_bound(statements[1].get(), relation.name);
        Outcome<Rows> indexes = mysql_run_bound(statements[2].get(), relation.name);
        // All three queries have run by now; the first failure in this order is the one reported.
        for (const Outcome<Rows>* rows : {&columns, &keys, &indexes}) {
            if (!*rows) {
                return Error{rows->error()};
            }
        }
        for (Row& row : columns.value()) {
            Column column;
            column.name = text(row[0]);
            column.data_type = text(row[1]);
            column.not_null = row[2] == Value{"NO"};
            // Each column of a composite primary key is marked this way, so no separate key query
            // is needed as it is for PostgreSQL.
            column.primary_key = row[3] == Value{"PRI"};
            // Moved as an optional, so no default and an empty default remain different. This is
            // why the loop takes its rows by non-const reference.
            column.default_value = std::move(row[4]);
            column.type_class = type_class_of(column.data_type);
            relation.columns.push_back(std::move(column));
        }
        for (const Row& row : keys.value()) {
            relation.foreign_keys.push_back({text(row[0]), text(row[1]), text(row[2])});
        }
        for (const Row& row : indexes.value()) {
            // The server reports the opposite of what is stored: non_unique "0" means the index is
            // unique.
            add_index_row(relation.indexes, text(row[0]), row[1] == Value{"0"}, text(row[2]));
        }
        if (!relation.is_view) {
            Outcome<Rows> count =
                mysql_text_query(m, "SELECT COUNT(*) FROM " + quote_identifier(relation.name, '`'));
            // A failed count is passed over and leaves row_count unset, unlike the metadata
            // queries above.
            if (count && !count.value().empty() && count.value()[0][0]) {
                relation.row_count = parse_count<std::int64_t>(*count.value()[0][0]);
            }
        }
        schema.relations.push_back(std::move(relation));
    }
    Catalog catalog;
    // The result holds exactly one schema, even if it has no tables.
    catalog.schemas.push_back(std::move(schema));
    return catalog;
}

}  // namespace db::reference
