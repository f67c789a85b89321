// The SQLite engine: a file or in-memory database opened read-write, its catalogue, one statement
// at a time under the result limits, and an interrupt handle for cancellation. Everything runs on
// the worker thread except SqliteInterruptHandle::interrupt.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engines/live_connection.h"

struct sqlite3;

namespace db {

// Shared between the connection and every cancel token copied from it. The mutex makes sure
// sqlite3_interrupt never meets a connection that is closing or closed.
class SqliteInterruptHandle {
  public:
    explicit SqliteInterruptHandle(sqlite3* db) : db_(db) {}

    // Any thread, any time; does nothing once the connection is closed.
    void interrupt();
    // Called by the connection just before it closes.
    void detach();

  private:
    std::mutex mutex_;
    sqlite3* db_;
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
    CancelToken cancel_token() const override;

    // Runs a whole script (any number of statements, no result kept) with sqlite3_exec.
    Outcome<bool> execute_batch(std::string_view sql);

    sqlite3* native() const { return db_.get(); }

  private:
    explicit SqliteConnection(SqliteDb db);

    SqliteDb db_;
    std::shared_ptr<SqliteInterruptHandle> interrupt_;
};

}  // namespace db
