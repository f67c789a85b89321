// Loading the catalogue of a SQLite connection: one schema "main", views then tables by name,
// each described through the table_info, foreign_key_list, index_list and index_info PRAGMAs.
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "engines/engine_sqlite.h"
#include "engines/sql_text.h"
#include "engines/sqlite_statement.h"

namespace db {

namespace {

// Reads typed columns of the current row; the first value of an unexpected kind makes the whole
// row, and with it the load, fail.
class RowReader {
  public:
    explicit RowReader(sqlite3_stmt* stmt) : stmt_(stmt) {}

    std::string text(int column) {
        if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) {
            ok_ = false;
            return {};
        }
        return optional_text(column).value_or(std::string{});
    }

    std::optional<std::string> optional_text(int column) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        if (!p) {
            return std::nullopt;
        }
        return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }

    std::int64_t integer(int column) {
        if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) {
            ok_ = false;
            return 0;
        }
        return sqlite3_column_int64(stmt_, column);
    }

    bool ok() const { return ok_; }

  private:
    sqlite3_stmt* stmt_;
    bool ok_ = true;
};

constexpr const char* k_expression_column = "(expression)";
constexpr const char* k_unexpected_value = "Unexpected value in the SQLite schema description";

// Prepares `sql` and calls `on_row(RowReader&)` for every row; any failure gives its message.
template <class OnRow>
std::optional<std::string> each_row(sqlite3* db, const std::string& sql, OnRow&& on_row) {
    Outcome<SqliteStatement> prepared = prepare_statement(db, sql);
    if (!prepared) {
        return prepared.error();
    }
    sqlite3_stmt* stmt = prepared.value().get();
    if (!stmt) {
        return std::nullopt;
    }
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) {
            return std::nullopt;
        }
        if (rc != SQLITE_ROW) {
            return sqlite_error(db);
        }
        RowReader row(stmt);
        on_row(row);
        if (!row.ok()) {
            return std::string(k_unexpected_value);
        }
    }
}

std::optional<std::uint64_t> count_rows(sqlite3* db, const std::string& quoted) {
    Outcome<SqliteStatement> prepared = prepare_statement(db, "SELECT COUNT(*) FROM " + quoted);
    if (!prepared || !prepared.value()) {
        return std::nullopt;
    }
    sqlite3_stmt* stmt = prepared.value().get();
    if (sqlite3_step(stmt) != SQLITE_ROW || sqlite3_column_type(stmt, 0) != SQLITE_INTEGER) {
        return std::nullopt;
    }
    const std::int64_t count = sqlite3_column_int64(stmt, 0);
    return count < 0 ? std::nullopt : std::optional<std::uint64_t>(count);
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        x = x >= 'A' && x <= 'Z' ? static_cast<char>(x + 32) : x;
        y = y >= 'A' && y <= 'Z' ? static_cast<char>(y + 32) : y;
        if (x != y) {
            return false;
        }
    }
    return true;
}

// A foreign key written without a column list refers to the parent's primary key; SQLite then
// reports no referenced column.
struct PendingReference {
    std::size_t relation;
    std::size_t foreign_key;
    std::int64_t position;
};

struct RelationLoad {
    std::vector<std::string> primary_key;  // in key order
};

std::optional<std::string> describe(sqlite3* db, Relation& relation, RelationLoad& load,
                                    std::vector<PendingReference>& pending, std::size_t index) {
    const std::string quoted = quote_identifier(relation.name, '"');
    std::vector<std::pair<std::int64_t, std::string>> key_members;
    auto failed = each_row(db, "PRAGMA table_info(" + quoted + ")", [&](RowReader& row) {
        Column column;
        column.name = row.text(1);
        column.data_type = row.text(2);
        column.not_null = row.integer(3) != 0;
        column.default_value = row.optional_text(4);
        const std::int64_t pk = row.integer(5);
        column.primary_key = pk != 0;
        column.type_class = type_class_of(column.data_type);
        if (pk != 0) {
            key_members.emplace_back(pk, column.name);
        }
        relation.columns.push_back(std::move(column));
    });
    if (failed) {
        return failed;
    }
    std::sort(key_members.begin(), key_members.end());
    for (auto& member : key_members) {
        load.primary_key.push_back(std::move(member.second));
    }

    failed = each_row(db, "PRAGMA foreign_key_list(" + quoted + ")", [&](RowReader& row) {
        ForeignKey key;
        const std::int64_t position = row.integer(1);
        key.referenced_table = row.text(2);
        key.column = row.text(3);
        std::optional<std::string> to = row.optional_text(4);
        if (to) {
            key.referenced_column = std::move(*to);
        } else {
            pending.push_back({index, relation.foreign_keys.size(), position});
        }
        relation.foreign_keys.push_back(std::move(key));
    });
    if (failed) {
        return failed;
    }

    std::vector<Index> indexes;
    failed = each_row(db, "PRAGMA index_list(" + quoted + ")", [&](RowReader& row) {
        std::string name = row.text(1);
        const bool unique = row.integer(2) != 0;
        if (!name.starts_with("sqlite_autoindex")) {
            indexes.push_back(Index{std::move(name), unique, {}});
        }
    });
    if (failed) {
        return failed;
    }
    for (Index& index_entry : indexes) {
        failed = each_row(
            db, "PRAGMA index_info(" + quote_identifier(index_entry.name, '"') + ")",
            [&](RowReader& row) {
                // An indexed expression has no column name; failing the whole
                // catalogue for it would hide every table of the database.
                index_entry.columns.push_back(row.optional_text(2).value_or(k_expression_column));
            });
        if (failed) {
            return failed;
        }
    }
    relation.indexes = std::move(indexes);

    if (!relation.is_view) {
        relation.row_count = count_rows(db, quoted);
    }
    return std::nullopt;
}

// Holds one read transaction over the whole load when the user has none open: every statement
// then shares one lock and one schema check instead of taking its own (about a third of the time
// on a 1,000-table file), and the description is a consistent snapshot. Inside the user's own
// transaction nothing is issued.
class ReadTransaction {
  public:
    explicit ReadTransaction(sqlite3* db) : db_(db) {
        if (sqlite3_get_autocommit(db_) != 0) {
            open_ = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
        }
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    ~ReadTransaction() {
        if (open_ && sqlite3_get_autocommit(db_) == 0) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }

  private:
    sqlite3* db_;
    bool open_ = false;
};

}  // namespace

Outcome<Catalog> SqliteConnection::load_catalog() {
    sqlite3* db = db_.get();
    ReadTransaction snapshot(db);
    Schema schema{"main", {}};
    auto failed = each_row(db,
                           "SELECT name, type FROM sqlite_master WHERE type IN ('table','view') "
                           "AND name NOT LIKE 'sqlite_%' ORDER BY type DESC, name",
                           [&](RowReader& row) {
                               Relation relation;
                               relation.name = row.text(0);
                               relation.is_view = row.text(1) == "view";
                               schema.relations.push_back(std::move(relation));
                           });
    if (failed) {
        return Error{std::move(*failed)};
    }
    std::vector<RelationLoad> loads(schema.relations.size());
    std::vector<PendingReference> pending;
    for (std::size_t i = 0; i < schema.relations.size(); ++i) {
        // One relation that cannot be described (a view over a dropped table, a virtual table
        // whose module is not loaded) is listed without columns; the others stay.
        Relation& relation = schema.relations[i];
        if (describe(db, relation, loads[i], pending, i)) {
            Relation bare;
            bare.name = std::move(relation.name);
            bare.is_view = relation.is_view;
            relation = std::move(bare);
            loads[i] = RelationLoad{};
            std::erase_if(pending, [i](const PendingReference& p) { return p.relation == i; });
        }
    }
    for (const PendingReference& p : pending) {
        ForeignKey& key = schema.relations[p.relation].foreign_keys[p.foreign_key];
        for (std::size_t i = 0; i < schema.relations.size(); ++i) {
            const std::vector<std::string>& pk = loads[i].primary_key;
            if (same_name(schema.relations[i].name, key.referenced_table)) {
                if (p.position >= 0 && static_cast<std::size_t>(p.position) < pk.size()) {
                    key.referenced_column = pk[static_cast<std::size_t>(p.position)];
                }
                break;
            }
        }
    }
    Catalog catalog;
    catalog.schemas.push_back(std::move(schema));
    return catalog;
}

}  // namespace db
