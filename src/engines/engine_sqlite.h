// The SQLite engine: a file or in-memory database opened read-write, its catalogue, one statement
// at a time under the result limits, and an interrupt handle for cancellation. Everything runs on
// the worker thread except SqliteInterruptHandle::interrupt.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engines/live_connection.h"

struct sqlite3;

namespace db {

struct SqliteInterruptTarget;  // the connection's side: mutex, handle, the run in progress
class SqliteStatementCache;    // sqlite_statement_cache.h

// The cancel token of one Run. Interrupting reaches the connection only while that Run is still
// in progress, so a token copied just before its statement ended cannot stop the next one, and
// never after the connection closed. A request that lands before SQLite starts stepping is kept
// until the statement's first progress check rather than lost.
class SqliteInterruptHandle {
  public:
    SqliteInterruptHandle(std::shared_ptr<SqliteInterruptTarget> target, std::uint64_t run)
        : target_(std::move(target)), run_(run) {}

    // Any thread, any time.
    void interrupt();

  private:
    std::shared_ptr<SqliteInterruptTarget> target_;
    std::uint64_t run_;
};

// Owns one sqlite3 connection handle.
class SqliteDb {
  public:
    SqliteDb() = default;
    explicit SqliteDb(sqlite3* db) : db_(db) {}
    SqliteDb(SqliteDb&& other) noexcept : db_(other.release()) {}
    SqliteDb& operator=(SqliteDb&& other) noexcept;
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;
    ~SqliteDb();

    sqlite3* get() const { return db_; }
    sqlite3* release();

  private:
    sqlite3* db_ = nullptr;
};

class SqliteConnection final : public LiveConnection {
  public:
    // sqlite3_open_v2 read-write, create, URI names, no internal mutex. An empty path fails with
    // "SQLite connection has no file path" before SQLite is called.
    static Outcome<std::unique_ptr<SqliteConnection>> open(const std::string& file_path);
    static Outcome<std::unique_ptr<SqliteConnection>> open_memory();

    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    ~SqliteConnection() override;

    Engine engine() const override { return Engine::Sqlite; }
    Outcome<Catalog> load_catalog() override;
    Outcome<ResultSet> run_statement(std::string_view sql) override;
    Outcome<ResultSet> run_bound(const BoundStatement& statement) override;
    // The worker asks for a token right before each Run; it stays valid until that Run's
    // statement ends.
    CancelToken cancel_token() const override;

    // Runs a whole script (any number of statements, no result kept) with sqlite3_exec.
    Outcome<bool> execute_batch(std::string_view sql);

    sqlite3* native() const { return db_.get(); }

  private:
    explicit SqliteConnection(SqliteDb db);

    SqliteDb db_;
    std::shared_ptr<SqliteInterruptTarget> interrupt_;
    // Finalized before the handle closes: declared after it.
    std::unique_ptr<SqliteStatementCache> statements_;
};

}  // namespace db
