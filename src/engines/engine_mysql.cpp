#include "engines/engine_mysql.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engines/live_connection.h"
#include "engines/mysql_catalog.h"
#include "engines/mysql_handle.h"
#include "engines/mysql_text.h"
#include "engines/mysql_values.h"
#include "engines/sql_text.h"

namespace db {

namespace {

class MysqlConnection final : public LiveConnection {
  public:
    MysqlConnection(MysqlHandle handle, std::shared_ptr<const MysqlOptions> options)
        : handle_(std::move(handle)),
          options_(std::move(options)),
          connection_id_(static_cast<std::uint32_t>(mysql_thread_id(handle_.get()))) {}

    Engine engine() const override { return Engine::Mysql; }

    Outcome<Catalog> load_catalog() override {
        discard_pending();
        return load_mysql_catalog(handle_.get());
    }

    Outcome<ResultSet> run_statement(std::string_view sql) override;

    // Reads and drops what is left of the last response: the rows of a truncated result and
    // any further results, so that the next request starts on a quiet connection. Errors here
    // are dropped; a broken connection shows itself at the next statement.
    void discard_pending() override {
        open_result_.reset();
        (void)read_further_results();
    }

    CancelToken cancel_token() const override { return MysqlKill{options_, connection_id_}; }

  private:
    // Reads every result after the first. An error ends the response and is returned: a
    // procedure may fail after its first result.
    std::optional<Error> read_further_results() {
        MYSQL* m = handle_.get();
        while (mysql_more_results(m)) {
            int status = mysql_next_result(m);
            if (status != 0) {
                return status > 0 ? std::optional<Error>(Error{mysql_error_text(m)}) : std::nullopt;
            }
            MysqlResult more{mysql_use_result(m)};
            if (more) {
                while (mysql_fetch_row(more.get())) {
                }
                if (mysql_errno(m) != 0) {
                    return Error{mysql_error_text(m)};
                }
            }
        }
        return std::nullopt;
    }

    MysqlHandle handle_;
    std::shared_ptr<const MysqlOptions> options_;
    std::uint32_t connection_id_;
    // The result of a truncated statement, whose remaining rows are still on the wire.
    MysqlResult open_result_;
};

Outcome<ResultSet> MysqlConnection::run_statement(std::string_view sql) {
    // The worker drains after every truncated reply; this covers callers that do not.
    discard_pending();
    std::string_view text = trim_unicode_space(sql);
    if (text.empty()) {
        return ResultSet{};
    }
    // A truncated query is answered at once and its rest read afterwards. Rows that stream out
    // of a data change (DELETE ... RETURNING) or a procedure are different: a failure after the
    // cap rolls the statement back, so the answer waits for the end of the response.
    const bool answer_early = !streams_from_a_change(text);
    MYSQL* m = handle_.get();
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

    RowBudget budget(result);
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
            if (answer_early) {
                open_result_ = std::move(rows);
                result.elapsed_ms = elapsed_ms_since(start);
                return result;
            }
            while (mysql_fetch_row(rows.get())) {
            }
            break;
        }
    }
    if (mysql_errno(m) != 0) {
        Error failure{mysql_error_text(m)};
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

}  // namespace

MysqlOptions mysql_options_for(const ConnectionRecord& record) {
    MysqlOptions options;
    options.host = record.host.empty() ? "localhost" : record.host;
    options.port = record.port == 0 ? 3306 : record.port;
    options.user = record.user;
    options.password = record.password;
    options.database = record.database;
    return options;
}

Outcome<LiveConnectionPtr> open_mysql(const ConnectionRecord& record) {
    auto options = std::make_shared<const MysqlOptions>(mysql_options_for(record));
    Outcome<MysqlHandle> handle = connect_mysql(*options);
    if (!handle) {
        return Error{handle.error()};
    }
    return LiveConnectionPtr{
        std::make_unique<MysqlConnection>(std::move(handle).value(), std::move(options))};
}

}  // namespace db
