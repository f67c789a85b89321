#include "engines/engine_mysql.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engines/classify.h"
#include "engines/live_connection.h"
#include "engines/mysql_bound.h"
#include "engines/mysql_catalog.h"
#include "engines/mysql_handle.h"
#include "engines/mysql_rest.h"
#include "engines/mysql_text.h"
#include "engines/mysql_values.h"
#include "engines/sql_text.h"
#include "engines/tls_trust.h"

namespace db {

namespace {

// The server's answer to a statement ended by "KILL QUERY " (ER_QUERY_INTERRUPTED).
constexpr unsigned k_query_interrupted = 1317;

class MysqlConnection final : public LiveConnection {
  public:
    MysqlConnection(MysqlHandle handle, std::shared_ptr<MysqlKiller> killer)
        : handle_(std::move(handle)),
          killer_(std::move(killer)),
          connection_id_(static_cast<std::uint32_t>(mysql_thread_id(handle_.get()))) {}

    Engine engine() const override { return Engine::Mysql; }

    Outcome<Catalog> load_catalog() override { return load_mysql_catalog(handle_.get()); }

    Outcome<ResultSet> run_statement(std::string_view sql) override;
    Outcome<ResultSet> run_bound(const BoundStatement& statement) override;
    Outcome<KeptResult> run_keeping_rest(std::string_view sql) override;

    CancelToken cancel_token() const override { return MysqlKill{killer_, connection_id_}; }

  private:
    std::optional<Error> read_further_results() {
        return read_further_mysql_results(handle_.get());
    }

    bool in_transaction() const override {
        unsigned int status = 0;
        mariadb_get_infov(handle_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status);
        return (status & SERVER_STATUS_IN_TRANS) != 0;
    }

    MysqlHandle handle_;
    std::shared_ptr<MysqlKiller> killer_;  // null when the second connection could not open
    std::uint32_t connection_id_;
    bool write_timeout_raised_ = false;
};

Outcome<ResultSet> MysqlConnection::run_statement(std::string_view sql) {
    std::string_view text = trim_unicode_space(sql);
    if (text.empty()) {
        return ResultSet{};
    }
    MYSQL* m = handle_.get();
    // Rows past the cap are not shown. When stopping the statement can undo nothing but a read
    // (outside the user's transaction, not a data change), it is killed on the server instead of
    // read to its end; otherwise its rest is read here, still cancellable, and a failure there
    // replaces the rows: the statement did not happen, and a transaction it ran in is aborted.
    const bool stop_early =
        killer_ && !in_transaction() && !needs_confirmation(text) && !streams_from_a_change(text);
    std::int64_t start = monotonic_ns();
    if (mysql_real_query(m, text.data(), text.size()) != 0) {
        return Error{mysql_error_text(m)};
    }
    ResultSet result;
    MysqlResult rows{mysql_use_result(m)};
    if (!rows) {
        if (mysql_field_count(m) != 0) {
            return Error{mysql_error_text(m)};
        }
        result.affected_rows = static_cast<std::int64_t>(mysql_affected_rows(m));
        if (auto failure = read_further_results()) {
            return *failure;
        }
        result.elapsed_ms = elapsed_ms_since(start);
        return result;
    }

    result.returns_rows = true;
    unsigned fields = mysql_num_fields(rows.get());
    MYSQL_FIELD* described = mysql_fetch_fields(rows.get());
    std::vector<MysqlValueKind> kinds;
    kinds.reserve(fields);
    result.columns.reserve(fields);
    for (unsigned i = 0; i < fields; ++i) {
        result.columns.push_back(
            to_valid_utf8(std::string_view(described[i].name, described[i].name_length)));
        kinds.push_back(mysql_value_kind(described[i].type));
    }

    RowBudget budget(result, row_sink());
    while (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
        bool keep_reading = budget.wants_more();
        if (keep_reading) {
            unsigned long* lengths = mysql_fetch_lengths(rows.get());
            std::vector<Cell> cells;
            cells.reserve(fields);
            for (unsigned i = 0; i < fields; ++i) {
                cells.push_back(mysql_cell(kinds[i], row[i], lengths[i]));
            }
            keep_reading = budget.push(std::move(cells));
        }
        if (!keep_reading) {
            result.truncated = true;
            if (stop_early) {
                killer_->kill(connection_id_);
                // What was sent before the kill took effect is read away; an error the statement
                // met before it is still its own.
                while (mysql_fetch_row(rows.get())) {
                }
                const unsigned code = mysql_errno(m);
                std::optional<Error> failure;
                if (code != 0 && code != k_query_interrupted) {
                    failure = Error{failed_after_rows(result.rows.size(), mysql_error_text(m))};
                }
                rows.reset();
                (void)read_further_results();
                if (failure) {
                    return *failure;
                }
                result.elapsed_ms = elapsed_ms_since(start);
                return result;
            }
            while (mysql_fetch_row(rows.get())) {
            }
            break;
        }
    }
    if (mysql_errno(m) != 0) {
        Error failure{result.truncated ? failed_after_rows(result.rows.size(), mysql_error_text(m))
                                       : mysql_error_text(m)};
        rows.reset();
        (void)read_further_results();
        return failure;
    }
    rows.reset();
    if (auto failure = read_further_results()) {
        return *failure;
    }
    result.elapsed_ms = elapsed_ms_since(start);
    return result;
}

Outcome<KeptResult> MysqlConnection::run_keeping_rest(std::string_view sql) {
    std::string_view text = trim_unicode_space(sql);
    // A statement that streams from a change must be read whole: a failure late in it undoes
    // the change.
    if (text.empty() || needs_confirmation(text) || streams_from_a_change(text)) {
        return LiveConnection::run_keeping_rest(sql);
    }
    MYSQL* m = handle_.get();
    // The server gives up on a client that leaves its rows unread for net_write_timeout (60 s by
    // default) and drops the connection; an open rest waits up to five minutes.
    if (!write_timeout_raised_) {
        constexpr std::string_view k_raise =
            "SET SESSION net_write_timeout = GREATEST(@@SESSION.net_write_timeout, 330)";
        write_timeout_raised_ = mysql_real_query(m, k_raise.data(), k_raise.size()) == 0;
    }
    const std::int64_t start = monotonic_ns();
    if (mysql_real_query(m, text.data(), text.size()) != 0) {
        return Error{mysql_error_text(m)};
    }
    MysqlResult rows{mysql_use_result(m)};
    if (!rows) {
        if (mysql_field_count(m) != 0) {
            return Error{mysql_error_text(m)};
        }
        ResultSet result;
        result.affected_rows = static_cast<std::int64_t>(mysql_affected_rows(m));
        if (auto failure = read_further_results()) {
            return *failure;
        }
        result.elapsed_ms = elapsed_ms_since(start);
        return KeptResult{std::move(result), nullptr, std::nullopt};
    }
    return read_mysql_keeping_rest(m, std::move(rows), killer_, connection_id_, start);
}

// The text protocol has no parameters: a value is written as a literal that cannot leave its
// place, an integer in digits and text as a hexadecimal string, which holds nothing but [0-9A-F].
std::string mysql_literal(const Cell& value) {
    switch (value.kind()) {
        case CellKind::Integer:
            return std::to_string(std::get<std::int64_t>(value.value));
        case CellKind::Text: {
            static constexpr char k_hex[] = "0123456789ABCDEF";
            const std::string& text = std::get<std::string>(value.value);
            std::string literal = "_utf8mb4 X'";
            literal.reserve(text.size() * 2 + 13);
            for (const char c : text) {
                const auto byte = static_cast<unsigned char>(c);
                literal += k_hex[byte >> 4];
                literal += k_hex[byte & 0x0f];
            }
            return literal + "'";
        }
        case CellKind::Float: {
            // Digits that read back as the same double; no literal stands for NaN or infinity.
            const double v = std::get<double>(value.value);
            if (std::isfinite(v)) {
                return *bound_text(value);
            }
            break;
        }
        case CellKind::Null:
        case CellKind::Binary:
            break;
    }
    return "NULL";
}

Outcome<ResultSet> MysqlConnection::run_bound(const BoundStatement& statement) {
    // A change is prepared on the server so its values are bound; a read keeps the text
    // protocol (and its cap, early stop and row sink), its values written as literals.
    const std::string prepared = statement.joined([](std::size_t) { return "?"; });
    if (needs_confirmation(prepared)) {
        return mysql_run_bound_change(handle_.get(), prepared, statement.values);
    }
    return run_statement(
        statement.joined([&](std::size_t i) { return mysql_literal(statement.values[i]); }));
}

}  // namespace

MysqlOptions mysql_options_for(const ConnectionRecord& record) {
    MysqlOptions options;
    options.host = record.host.empty() ? "localhost" : record.host;
    options.port = record.port == 0 ? 3306 : record.port;
    options.user = record.user;
    options.password = record.password;
    options.database = record.database;
    options.tls = record.tls;
    return options;
}

Outcome<LiveConnectionPtr> open_mysql(const ConnectionRecord& record, const ConnectAbort* abort) {
    MysqlOptions options = mysql_options_for(record);
    // Whatever happens below, the copy of the password goes with this scope.
    struct Wipe {
        std::string& password;
        ~Wipe() { std::fill(password.begin(), password.end(), '\0'); }
    } wipe{options.password};
    if (std::optional<std::string> refused =
            keep_accepted_certificate(Engine::Mysql, options.host, options.port, options.tls)) {
        return Error{*refused};
    }
    Outcome<std::optional<ServerCertificate>> unknown =
        certificate_to_accept(Engine::Mysql, options.host, options.port, options.tls);
    if (!unknown) {
        return Error{unknown.error()};
    }
    if (unknown.value()) {
        return Error{unknown_certificate_message(options.host, options.port, *unknown.value())};
    }
    Outcome<MysqlHandle> handle = connect_mysql(options, abort);
    if (!handle) {
        return Error{handle.error()};
    }
    // KILL needs no database, and the connection's database may be dropped while it is open.
    options.database.clear();
    Outcome<MysqlHandle> second = connect_mysql(options, abort);
    // Without the second connection statements simply cannot be cancelled.
    std::shared_ptr<MysqlKiller> killer =
        second ? std::make_shared<MysqlKiller>(std::move(second).value()) : nullptr;
    return LiveConnectionPtr{
        std::make_unique<MysqlConnection>(std::move(handle).value(), std::move(killer))};
}

}  // namespace db
