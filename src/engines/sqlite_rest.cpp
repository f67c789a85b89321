#include "engines/sqlite_rest.h"

#include <optional>
#include <utility>
#include <vector>

namespace db {

namespace {

class SqliteRest final : public OpenRest {
  public:
    SqliteRest(sqlite3* db, KeptStatement statement, int first_step, SqliteStatementCache& cache,
               std::function<void()> end_of_read)
        : db_(db),
          statement_(std::move(statement)),
          next_step_(first_step),
          cache_(cache),
          end_of_read_(std::move(end_of_read)) {}
    ~SqliteRest() override { close(); }

    Outcome<bool> read(RowBudget& budget) override {
        struct End {
            const std::function<void()>& run;
            ~End() {
                if (run) {
                    run();
                }
            }
        } end{end_of_read_};
        if (!statement_) {
            return false;
        }
        sqlite3_stmt* stmt = statement_->stmt.get();
        const int count = sqlite3_column_count(stmt);
        for (;;) {
            const int rc =
                next_step_ ? *std::exchange(next_step_, std::nullopt) : sqlite3_step(stmt);
            if (rc == SQLITE_DONE) {
                close();
                return false;
            }
            if (rc != SQLITE_ROW) {
                Error failure{sqlite_error(db_)};
                close();
                return failure;
            }
            std::vector<Cell> row;
            row.reserve(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                row.push_back(sqlite_cell(stmt, i));
            }
            if (!budget.push(std::move(row))) {
                return true;
            }
        }
    }

    void close() override {
        if (statement_) {
            cache_.keep(std::move(*statement_));
            statement_.reset();
        }
    }

  private:
    sqlite3* db_;
    std::optional<KeptStatement> statement_;
    std::optional<int> next_step_;
    SqliteStatementCache& cache_;
    std::function<void()> end_of_read_;
};

}  // namespace

std::unique_ptr<OpenRest> make_sqlite_rest(sqlite3* db, KeptStatement statement, int first_step,
                                           SqliteStatementCache& cache,
                                           std::function<void()> end_of_read) {
    return std::make_unique<SqliteRest>(db, std::move(statement), first_step, cache,
                                        std::move(end_of_read));
}

}  // namespace db
