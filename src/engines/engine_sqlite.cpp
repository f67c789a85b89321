#include "engines/engine_sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "engines/sql_text.h"
#include "engines/sqlite_statement.h"
#include "engines/sqlite_statement_cache.h"

namespace db {

struct SqliteInterruptTarget {
    explicit SqliteInterruptTarget(sqlite3* handle) : db(handle) {}

    std::mutex mutex;
    sqlite3* db;                   // null once the connection is closing
    std::uint64_t active_run = 0;  // the Run whose token may interrupt now; 0 for none
    std::uint64_t last_run = 0;
    std::atomic<bool> requested{false};  // read by the progress handler on the worker thread
    std::chrono::steady_clock::time_point busy_since;  // worker thread only
};

namespace {

// How many virtual machine steps pass between two checks of an interrupt request.
constexpr int k_progress_interval = 1000;

int progress_check(void* target) {
    return static_cast<SqliteInterruptTarget*>(target)->requested.load(std::memory_order_relaxed)
               ? 1
               : 0;
}

// A database another program is writing is waited for this long before "database is locked".
constexpr std::chrono::milliseconds k_busy_timeout{5000};

// SQLite's own busy time-out cannot be interrupted; this one gives up at once when the statement
// is cancelled, checking between short sleeps.
int busy_wait(void* data, int attempt) {
    auto* target = static_cast<SqliteInterruptTarget*>(data);
    if (target->requested.load(std::memory_order_relaxed)) {
        return 0;
    }
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) {
        target->busy_since = now;
    }
    if (now - target->busy_since >= k_busy_timeout) {
        return 0;
    }
    sqlite3_sleep(std::min(1 << std::min(attempt, 4), 20));
    return 1;
}

constexpr int k_open_flags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// True when the text after the first statement holds another statement (or text SQLite cannot
// parse); comments, white space and semicolons alone are fine.
bool holds_another_statement(sqlite3* db, std::string_view tail) {
    for (;;) {
        tail = trim_unicode_space(tail);
        if (tail.empty()) {
            return false;
        }
        std::string_view rest;
        Outcome<SqliteStatement> next = prepare_statement(db, tail, &rest);
        if (!next || next.value()) {
            return true;
        }
        if (rest.size() >= tail.size()) {
            return false;
        }
        tail = rest;
    }
}

Cell cell_at(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER:
            return Cell::integer(sqlite3_column_int64(stmt, column));
        case SQLITE_FLOAT:
            return Cell::real(sqlite3_column_double(stmt, column));
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            const int bytes = sqlite3_column_bytes(stmt, column);
            return Cell::text(text_cell_value(
                std::string_view(text ? text : "", static_cast<std::size_t>(bytes))));
        }
        case SQLITE_BLOB:
            return Cell::binary(static_cast<std::uint64_t>(sqlite3_column_bytes(stmt, column)));
        default:
            return Cell::null();
    }
}

// `rc` is the result of the statement's first step.
Outcome<ResultSet> read_rows(sqlite3* db, sqlite3_stmt* stmt, int rc, std::int64_t start,
                             RowSink* sink) {
    const int count = sqlite3_column_count(stmt);
    ResultSet result;
    result.returns_rows = true;
    result.columns.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        if (!name) {
            return Error{"out of memory"};
        }
        result.columns.push_back(to_valid_utf8(name));
    }
    RowBudget budget(result, sink);
    for (;; rc = sqlite3_step(stmt)) {
        if (rc == SQLITE_DONE) {
            break;
        }
        if (rc != SQLITE_ROW) {
            return Error{sqlite_error(db)};
        }
        if (!budget.wants_more()) {
            break;
        }
        std::vector<Cell> row;
        row.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            row.push_back(cell_at(stmt, i));
        }
        if (!budget.push(std::move(row))) {
            break;
        }
    }
    result.elapsed_ms = elapsed_ms_since(start);
    return result;
}

Outcome<ResultSet> execute(sqlite3* db, int rc, std::int64_t start) {
    if (rc == SQLITE_ROW) {
        return Error{"The statement returned a row although it has no result columns"};
    }
    if (rc != SQLITE_DONE) {
        return Error{sqlite_error(db)};
    }
    ResultSet result;
    result.affected_rows = sqlite3_changes64(db);
    result.elapsed_ms = elapsed_ms_since(start);
    return result;
}

// The columns are looked at only after the first step: a statement SQLite had to prepare again
// for a changed schema shows its new columns from then on.
Outcome<ResultSet> run_prepared(sqlite3* db, sqlite3_stmt* stmt, std::int64_t start,
                                RowSink* sink) {
    const int rc = sqlite3_step(stmt);
    return sqlite3_column_count(stmt) > 0 ? read_rows(db, stmt, rc, start, sink)
                                          : execute(db, rc, start);
}

// Only queries are kept prepared: a PRAGMA or an EXPLAIN may work out its answer while being
// prepared, and a kept one would give that answer again.
bool is_query(std::string_view sql) {
    const auto end = std::find_if_not(sql.begin(), sql.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    const std::string_view word = sql.substr(0, static_cast<std::size_t>(end - sql.begin()));
    // The word holds letters only, which clearing bit 5 turns into capitals.
    const auto is = [word](std::string_view keyword) {
        return std::equal(word.begin(), word.end(), keyword.begin(), keyword.end(),
                          [](char a, char k) { return (a & ~0x20) == k; });
    };
    return is("SELECT") || is("WITH") || is("VALUES");
}

}  // namespace

void SqliteInterruptHandle::interrupt() {
    if (!target_) {
        return;
    }
    std::lock_guard lock(target_->mutex);
    if (target_->db && target_->active_run == run_ && run_ != 0) {
        target_->requested.store(true, std::memory_order_relaxed);
        sqlite3_interrupt(target_->db);
    }
}

void interrupt_sqlite(const SqliteInterrupt& token) {
    if (token.handle) {
        token.handle->interrupt();
    }
}

SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = other.release();
    }
    return *this;
}

SqliteDb::~SqliteDb() {
    sqlite3_close_v2(db_);
}

sqlite3* SqliteDb::release() {
    return std::exchange(db_, nullptr);
}

SqliteConnection::SqliteConnection(SqliteDb db)
    : db_(std::move(db)),
      interrupt_(std::make_shared<SqliteInterruptTarget>(db_.get())),
      statements_(std::make_unique<SqliteStatementCache>()) {
    sqlite3_progress_handler(db_.get(), k_progress_interval, progress_check, interrupt_.get());
    sqlite3_busy_handler(db_.get(), busy_wait, interrupt_.get());
}

SqliteConnection::~SqliteConnection() {
    // Tokens may outlive the connection in the cancel slot or on the interface thread.
    std::lock_guard lock(interrupt_->mutex);
    interrupt_->db = nullptr;
    interrupt_->active_run = 0;
}

Outcome<std::unique_ptr<SqliteConnection>> SqliteConnection::open(const std::string& file_path) {
    if (file_path.empty()) {
        return Error{"SQLite connection has no file path"};
    }
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file_path.c_str(), &raw, k_open_flags, nullptr);
    SqliteDb db(raw);
    if (rc != SQLITE_OK) {
        return Error{sqlite_error(raw)};
    }
    return std::unique_ptr<SqliteConnection>(new SqliteConnection(std::move(db)));
}

Outcome<std::unique_ptr<SqliteConnection>> SqliteConnection::open_memory() {
    return open(":memory:");
}

Outcome<ResultSet> SqliteConnection::run_statement(std::string_view sql) {
    // Whatever happens, the statement's token stops reaching the connection when it ends.
    struct EndOfRun {
        SqliteInterruptTarget& target;
        ~EndOfRun() {
            std::lock_guard lock(target.mutex);
            target.active_run = 0;
            target.requested.store(false, std::memory_order_relaxed);
        }
    } end_of_run{*interrupt_};
    sql = trim_unicode_space(sql);
    if (sql.empty()) {
        return ResultSet{};
    }
    sqlite3* db = db_.get();
    const std::int64_t start = monotonic_ns();
    std::optional<KeptStatement> kept = statements_->take(sql);
    if (!kept) {
        std::string_view tail;
        Outcome<SqliteStatement> prepared = prepare_statement(db, sql, &tail);
        if (!prepared) {
            // Reading the schema may have waited for a lock until cancelled.
            return Error{interrupt_->requested.load(std::memory_order_relaxed)
                             ? std::string("interrupted")
                             : prepared.error()};
        }
        SqliteStatement stmt = std::move(prepared).value();
        if (holds_another_statement(db, tail)) {
            return Error{"Only one statement can be run at a time"};
        }
        if (!stmt) {
            // Only comments: nothing to run.
            ResultSet result;
            result.elapsed_ms = elapsed_ms_since(start);
            return result;
        }
        if (sqlite3_bind_parameter_count(stmt.get()) > 0) {
            return Error{"Statements with parameters cannot be run: no values are bound"};
        }
        kept = KeptStatement{std::string(sql), std::move(stmt)};
    }
    Outcome<ResultSet> outcome = run_prepared(db, kept->stmt.get(), start, row_sink());
    // A cancel that ended the wait for a lock reads as the interrupt it was.
    if (!outcome && interrupt_->requested.load(std::memory_order_relaxed)) {
        return Error{"interrupted"};
    }
    if (outcome && outcome.value().returns_rows && is_query(sql)) {
        statements_->keep(std::move(*kept));
    }
    return outcome;
}

Outcome<ResultSet> SqliteConnection::run_bound(const BoundStatement& statement) {
    struct EndOfRun {
        SqliteInterruptTarget& target;
        ~EndOfRun() {
            std::lock_guard lock(target.mutex);
            target.active_run = 0;
            target.requested.store(false, std::memory_order_relaxed);
        }
    } end_of_run{*interrupt_};
    std::string sql = statement.text.front();
    for (std::size_t i = 0; i < statement.values.size(); ++i) {
        sql += "?" + std::to_string(i + 1) + statement.text[i + 1];
    }
    sqlite3* db = db_.get();
    const std::int64_t start = monotonic_ns();
    Outcome<SqliteStatement> prepared = prepare_statement(db, sql, nullptr);
    if (!prepared) {
        return Error{prepared.error()};
    }
    SqliteStatement stmt = std::move(prepared).value();
    if (!stmt) {
        return ResultSet{};
    }
    for (std::size_t i = 0; i < statement.values.size(); ++i) {
        const Cell& value = statement.values[i];
        const int index = static_cast<int>(i + 1);
        int rc = SQLITE_OK;
        switch (value.kind()) {
            case CellKind::Integer:
                rc = sqlite3_bind_int64(stmt.get(), index, std::get<std::int64_t>(value.value));
                break;
            case CellKind::Float:
                rc = sqlite3_bind_double(stmt.get(), index, std::get<double>(value.value));
                break;
            case CellKind::Text: {
                const std::string& text = std::get<std::string>(value.value);
                rc = sqlite3_bind_text64(stmt.get(), index, text.data(), text.size(),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            case CellKind::Null:
            case CellKind::Binary:
                rc = sqlite3_bind_null(stmt.get(), index);
                break;
        }
        if (rc != SQLITE_OK) {
            return Error{sqlite_error(db)};
        }
    }
    Outcome<ResultSet> outcome = run_prepared(db, stmt.get(), start, row_sink());
    if (!outcome && interrupt_->requested.load(std::memory_order_relaxed)) {
        return Error{"interrupted"};
    }
    return outcome;
}

CancelToken SqliteConnection::cancel_token() const {
    std::lock_guard lock(interrupt_->mutex);
    const std::uint64_t run = ++interrupt_->last_run;
    interrupt_->active_run = run;
    interrupt_->requested.store(false, std::memory_order_relaxed);
    return SqliteInterrupt{std::make_shared<SqliteInterruptHandle>(interrupt_, run)};
}

Outcome<bool> SqliteConnection::execute_batch(std::string_view sql) {
    const std::string script(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_.get(), script.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string text = message ? message : sqlite_error(db_.get());
        sqlite3_free(message);
        return Error{std::move(text)};
    }
    return true;
}

Outcome<LiveConnectionPtr> open_sqlite_file(const std::string& file_path) {
    Outcome<std::unique_ptr<SqliteConnection>> opened = SqliteConnection::open(file_path);
    if (!opened) {
        return Error{opened.error()};
    }
    return LiveConnectionPtr(std::move(opened).value());
}

Outcome<LiveConnectionPtr> open_sqlite_memory() {
    Outcome<std::unique_ptr<SqliteConnection>> opened = SqliteConnection::open_memory();
    if (!opened) {
        return Error{opened.error()};
    }
    return LiveConnectionPtr(std::move(opened).value());
}

}  // namespace db
