#include "engines/pg_rest.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "engines/pg_error.h"
#include "engines/pg_handles.h"
#include "engines/pg_text.h"
#include "engines/pg_values.h"

namespace db {

namespace {

constexpr const char* k_cursor = "velm_rest";
constexpr const char* k_fetch = "FETCH 1000 FROM velm_rest";
constexpr int k_fetch_rows = 1000;
// The statement needs a transaction that may write (nextval, SELECT … FOR UPDATE, …).
constexpr std::string_view k_read_only_transaction = "25006";

std::string_view sqlstate(const PGresult* result) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return state ? std::string_view(state) : std::string_view();
}

bool ok(const PgResultPtr& result) {
    return result && PQresultStatus(result.get()) == PGRES_COMMAND_OK;
}

class PgRest final : public OpenRest {
  public:
    PgRest(PGconn* conn, std::vector<PgType> types, bool own_transaction)
        : conn_(conn), types_(std::move(types)), own_(own_transaction) {
        binary_ = std::all_of(types_.begin(), types_.end(),
                              [](const PgType& type) { return type.binary_output; });
    }
    ~PgRest() override { close(); }

    Outcome<bool> read(RowBudget& budget) override {
        for (;;) {
            if (!batch_ || index_ >= PQntuples(batch_.get())) {
                if (exhausted_) {
                    return false;
                }
                Outcome<bool> fetched = fetch();
                if (!fetched) {
                    return Error{fetched.error()};
                }
                if (PQntuples(batch_.get()) == 0) {
                    return false;
                }
            }
            Outcome<std::vector<Cell>> row = row_at(index_);
            if (!row) {
                close();
                return Error{row.error()};
            }
            ++index_;
            if (!budget.push(std::move(row).value())) {
                return true;
            }
        }
    }

    void close() override {
        if (closed_) {
            return;
        }
        closed_ = true;
        batch_.reset();
        if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
            // The cursor went with the failure; the user's aborted transaction stays theirs.
            if (own_) {
                PgResultPtr(PQexec(conn_, "ROLLBACK"));
            }
            return;
        }
        PgResultPtr(PQexec(conn_, own_ ? "CLOSE velm_rest; COMMIT" : "CLOSE velm_rest"));
    }

    // The SQLSTATE of the last failed fetch.
    std::string_view failed_state() const { return failed_state_; }

  private:
    Outcome<bool> fetch() {
        batch_.reset(
            PQexecParams(conn_, k_fetch, 0, nullptr, nullptr, nullptr, nullptr, binary_ ? 1 : 0));
        index_ = 0;
        if (!batch_ || PQresultStatus(batch_.get()) != PGRES_TUPLES_OK) {
            std::string message = pg_error_text(conn_, batch_.get());
            failed_state_ = std::string(sqlstate(batch_.get()));
            close();
            return Error{std::move(message)};
        }
        if (PQntuples(batch_.get()) > 0 &&
            PQnfields(batch_.get()) < static_cast<int>(types_.size())) {
            close();
            return Error{"PostgreSQL returned a row with a missing column"};
        }
        exhausted_ = PQntuples(batch_.get()) < k_fetch_rows;
        return true;
    }

    Outcome<std::vector<Cell>> row_at(int row) const {
        std::vector<Cell> cells;
        cells.reserve(types_.size());
        PGresult* raw = batch_.get();
        for (int i = 0; i < static_cast<int>(types_.size()); ++i) {
            if (PQgetisnull(raw, row, i) != 0) {
                cells.push_back(Cell::null());
                continue;
            }
            const PgType& type = types_[static_cast<std::size_t>(i)];
            const std::string_view value(PQgetvalue(raw, row, i),
                                         static_cast<std::size_t>(PQgetlength(raw, row, i)));
            Outcome<Cell> cell = binary_ ? pg_cell(type, value) : pg_text_cell(type, value);
            if (!cell) {
                return Error{"error deserializing column " + std::to_string(i) + ": " +
                             cell.error()};
            }
            cells.push_back(std::move(cell).value());
        }
        return cells;
    }

    PGconn* conn_;
    std::vector<PgType> types_;
    bool own_;
    bool binary_ = true;
    bool closed_ = false;
    bool exhausted_ = false;
    PgResultPtr batch_;
    int index_ = 0;
    std::string failed_state_;
};

}  // namespace

bool pg_cursor_statement(std::string_view statement) {
    const auto end = std::find_if_not(statement.begin(), statement.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    const std::string_view word =
        statement.substr(0, static_cast<std::size_t>(end - statement.begin()));
    const auto is = [word](std::string_view keyword) {
        return std::equal(word.begin(), word.end(), keyword.begin(), keyword.end(),
                          [](char a, char k) { return (a & ~0x20) == k; });
    };
    return is("SELECT") || is("WITH") || is("VALUES") || is("TABLE");
}

Outcome<KeptResult> open_pg_rest(PGconn* conn, const std::string& statement,
                                 std::vector<std::string> columns, std::vector<PgType> types,
                                 bool& fall_back) {
    fall_back = false;
    const std::int64_t start = monotonic_ns();
    const bool own = PQtransactionStatus(conn) == PQTRANS_IDLE;
    // Inside the user's transaction a savepoint keeps a refused DECLARE from aborting it.
    if (!ok(PgResultPtr(PQexec(conn, own ? "BEGIN READ ONLY" : "SAVEPOINT velm_rest_open")))) {
        fall_back = true;
        return Error{pg_error_text(conn, nullptr)};
    }
    const std::string declare =
        std::string("DECLARE ") + k_cursor + " NO SCROLL CURSOR FOR " + statement;
    PgResultPtr declared(
        PQexecParams(conn, declare.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    if (!ok(declared)) {
        const std::string message = pg_error_text(conn, declared.get());
        PgResultPtr(PQexec(conn, own ? "ROLLBACK"
                                     : "ROLLBACK TO SAVEPOINT velm_rest_open; "
                                       "RELEASE SAVEPOINT velm_rest_open"));
        fall_back = true;
        return Error{message};
    }
    if (!own) {
        PgResultPtr(PQexec(conn, "RELEASE SAVEPOINT velm_rest_open"));
    }
    auto rest = std::make_unique<PgRest>(conn, std::move(types), own);
    KeptResult kept;
    kept.first.columns = std::move(columns);
    kept.first.returns_rows = true;
    RowBudget budget(kept.first, RowLimits{});
    Outcome<bool> more = rest->read(budget);
    if (!more) {
        // A read-only transaction of ours refused what the statement does: run it as usual.
        fall_back = own && rest->failed_state() == k_read_only_transaction;
        return Error{more.error()};
    }
    kept.refused = budget.take_refused();
    kept.first.elapsed_ms = elapsed_ms_since(start);
    if (more.value()) {
        kept.rest = std::move(rest);
    }
    return kept;
}

}  // namespace db
