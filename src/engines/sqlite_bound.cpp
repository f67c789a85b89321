#include <sqlite3.h>

#include "engines/bound_statement.h"
#include "engines/sqlite_statement.h"

namespace db {

Outcome<std::int64_t> sqlite_execute_bound(sqlite3* db, const BoundStatement& statement) {
    Outcome<SqliteStatement> prepared = prepare_statement(db, statement.sql, nullptr);
    if (!prepared)
        return Error{prepared.error()};
    SqliteStatement stmt = std::move(prepared).value();
    if (!stmt)
        return Error{"empty statement"};
    for (std::size_t i = 0; i < statement.params.size(); ++i) {
        const Cell& p = statement.params[i];
        const int at = static_cast<int>(i + 1);
        int rc = SQLITE_OK;
        switch (p.kind()) {
            case CellKind::Null:
            case CellKind::Binary:
                rc = sqlite3_bind_null(stmt.get(), at);
                break;
            case CellKind::Integer:
                rc = sqlite3_bind_int64(stmt.get(), at, std::get<std::int64_t>(p.value));
                break;
            case CellKind::Float:
                rc = sqlite3_bind_double(stmt.get(), at, std::get<double>(p.value));
                break;
            case CellKind::Text: {
                const std::string& text = std::get<std::string>(p.value);
                rc = sqlite3_bind_text64(stmt.get(), at, text.data(), text.size(), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
                break;
            }
        }
        if (rc != SQLITE_OK)
            return Error{sqlite_error(db)};
    }
    const int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_DONE)
        return Error{sqlite_error(db)};
    return static_cast<std::int64_t>(sqlite3_changes64(db));
}

}  // namespace db
