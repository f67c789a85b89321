#include "engines/mysql_row_counts.h"

#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "engines/mysql_handle.h"
#include "engines/row_count_memory.h"
#include "engines/sql_text.h"

namespace db {

namespace {

// Connector/C has no place of ours on the connection; the worker thread holds one connection at
// a time, so the memory of the last one it loaded lives with the thread, tagged with the
// connection it belongs to.
struct ThreadMemory {
    const MYSQL* handle = nullptr;
    unsigned long thread_id = 0;
    RowCountMemory memory;
};

RowCountMemory& memory_of(MYSQL* m) {
    thread_local ThreadMemory slot;
    const unsigned long id = mysql_thread_id(m);
    if (slot.handle != m || slot.thread_id != id) {
        slot.handle = m;
        slot.thread_id = id;
        slot.memory = RowCountMemory{};
    }
    return slot.memory;
}

bool may_count(MYSQL* m) {
    unsigned int status = 0;
    if (mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) {
        return false;
    }
    return (status & SERVER_STATUS_AUTOCOMMIT) != 0 && (status & SERVER_STATUS_IN_TRANS) == 0;
}

// The statement time limit is spelled differently by MariaDB and MySQL.
std::string count_sql(MYSQL* m, const std::string& table) {
    const std::string quoted = quote_identifier(table, '`');
    if (mariadb_connection(m)) {
        return "SET STATEMENT max_statement_time = 0.25 FOR SELECT COUNT(*) FROM " + quoted;
    }
    return "SELECT /*+ MAX_EXECUTION_TIME(250) */ COUNT(*) FROM " + quoted;
}

std::optional<std::uint64_t> count_rows(MYSQL* m, const std::string& table) {
    const std::string sql = count_sql(m, table);
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
        return std::nullopt;
    }
    MysqlResult result{mysql_store_result(m)};
    if (!result) {
        return std::nullopt;
    }
    MYSQL_ROW row = mysql_fetch_row(result.get());
    if (!row || mysql_num_fields(result.get()) != 1 || !row[0]) {
        return std::nullopt;
    }
    const std::string_view text(row[0], mysql_fetch_lengths(result.get())[0]);
    std::uint64_t count = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return count;
}

}  // namespace

void fill_mysql_row_counts(MYSQL* m, Catalog& catalog) {
    RowCountMemory& memory = memory_of(m);
    if (may_count(m)) {
        for (Schema& schema : catalog.schemas) {
            for (Relation& relation : schema.relations) {
                if (!relation.is_view) {
                    relation.row_count = count_rows(m, relation.name);
                }
            }
        }
    } else {
        memory.recall(catalog);
    }
    memory.remember(catalog);
}

}  // namespace db
