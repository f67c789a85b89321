// Internal to the SQLite engine: the owner of one prepared statement.
#pragma once

#include <sqlite3.h>

#include <climits>
#include <string>
#include <string_view>

#include "engines/outcome.h"

namespace db {

class SqliteStatement {
  public:
    SqliteStatement() = default;
    explicit SqliteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    SqliteStatement(SqliteStatement&& other) noexcept : stmt_(other.stmt_) {
        other.stmt_ = nullptr;
    }
    SqliteStatement& operator=(SqliteStatement&& other) noexcept {
        if (this != &other) {
            sqlite3_finalize(stmt_);
            stmt_ = other.stmt_;
            other.stmt_ = nullptr;
        }
        return *this;
    }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement() { sqlite3_finalize(stmt_); }

    sqlite3_stmt* get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

inline std::string sqlite_error(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message ? message : "out of memory";
}

// Prepares the first statement of `sql`; `tail` (if given) receives the text after it. A text
// holding only comments gives an empty statement.
inline Outcome<SqliteStatement> prepare_statement(sqlite3* db, std::string_view sql,
                                                  std::string_view* tail = nullptr) {
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
        return Error{"Statement too long"};
    }
    sqlite3_stmt* stmt = nullptr;
    const char* end = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &end);
    SqliteStatement owned(stmt);
    if (rc != SQLITE_OK) {
        return Error{sqlite_error(db)};
    }
    if (tail) {
        *tail = end ? sql.substr(static_cast<std::size_t>(end - sql.data())) : std::string_view{};
    }
    return owned;
}

}  // namespace db
