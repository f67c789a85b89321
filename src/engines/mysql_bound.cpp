#include <mysql.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engines/mysql_bound.h"

#include "engines/bound_statement.h"
#include "engines/mysql_handle.h"

namespace db {

namespace {

// An UPDATE's affected count is the rows it changed; a row already holding the new value counts
// as found in the server's info line ("Rows matched: 1  Changed: 0  Warnings: 0").
std::optional<std::int64_t> rows_matched(MYSQL* handle) {
    const char* info = mysql_info(handle);
    if (!info)
        return std::nullopt;
    constexpr std::string_view k_label = "Rows matched: ";
    const std::string_view text(info);
    const auto at = text.find(k_label);
    if (at == std::string_view::npos)
        return std::nullopt;
    const char* first = text.data() + at + k_label.size();
    std::int64_t count = 0;
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), count);
    if (ec != std::errc() || end == first)
        return std::nullopt;
    return count;
}

}  // namespace

Outcome<ResultSet> mysql_run_bound_change(MYSQL* handle, std::string_view sql,
                                          const std::vector<Cell>& values) {
    const std::int64_t start = monotonic_ns();
    MysqlStatement stmt(mysql_stmt_init(handle));
    if (!stmt)
        return Error{mysql_error_text(handle)};
    if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0)
        return Error{mysql_statement_error_text(stmt.get())};
    std::vector<std::optional<std::string>> texts;
    texts.reserve(values.size());
    for (const Cell& p : values)
        texts.push_back(bound_text(p));
    std::vector<MYSQL_BIND> binds(texts.size());
    std::vector<unsigned long> lengths(texts.size());
    std::vector<my_bool> nulls(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        MYSQL_BIND& b = binds[i];
        std::memset(&b, 0, sizeof b);
        nulls[i] = texts[i] ? 0 : 1;
        lengths[i] = texts[i] ? texts[i]->size() : 0;
        b.buffer_type = texts[i] ? MYSQL_TYPE_STRING : MYSQL_TYPE_NULL;
        b.buffer = texts[i] ? texts[i]->data() : nullptr;
        b.buffer_length = lengths[i];
        b.length = &lengths[i];
        b.is_null = &nulls[i];
    }
    if (!binds.empty() && mysql_stmt_bind_param(stmt.get(), binds.data()) != 0)
        return Error{mysql_statement_error_text(stmt.get())};
    if (mysql_stmt_execute(stmt.get()) != 0)
        return Error{mysql_statement_error_text(stmt.get())};
    const auto affected = static_cast<std::int64_t>(mysql_stmt_affected_rows(stmt.get()));
    ResultSet result;
    result.affected_rows = rows_matched(handle).value_or(affected);
    result.elapsed_ms = elapsed_ms_since(start);
    return result;
}

}  // namespace db
