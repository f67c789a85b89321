#include "engines/engine_pg.h"

#include <libpq-fe.h>
#include <poll.h>
#include <pthread.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engines/classify.h"
#include "engines/connect_abort.h"
#include "engines/live_connection.h"
#include "engines/pg_catalog.h"
#include "engines/pg_error.h"
#include "engines/pg_handles.h"
#include "engines/pg_rest.h"
#include "engines/pg_row_counts.h"
#include "engines/pg_text.h"
#include "engines/pg_types.h"
#include "engines/pg_values.h"
#include "engines/sql_text.h"
#include "engines/tls_trust.h"

namespace db {

PgCancelHandle::~PgCancelHandle() {
    PQfreeCancel(cancel_);
}

bool PgCancelHandle::send() const {
    char message[256];
    return PQcancel(cancel_, message, sizeof message) == 1;
}

void send_pg_cancel(const PgCancel& token, CancelDelivered delivered) {
    if (!token.handle) {
        if (delivered) {
            delivered();
        }
        return;
    }
    try {
        std::thread([handle = token.handle, delivered] {
            pthread_setname_np(pthread_self(), "db-pg-cancel");
            handle->send();  // a failed cancel only lets the statement run to its end
            if (delivered) {
                delivered();
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread, no cancellation: the statement runs to its end.
        if (delivered) {
            delivered();
        }
    }
}

namespace {

constexpr std::string_view k_one_statement = "Only one SQL statement at a time is supported: ";
constexpr std::string_view k_query_canceled = "57014";

std::int64_t affected_count(const PGresult* result) {
    const std::string_view tuples = PQcmdTuples(const_cast<PGresult*>(result));
    std::int64_t count = 0;
    std::from_chars(tuples.data(), tuples.data() + tuples.size(), count);
    return count;
}

class PgConnection final : public LiveConnection {
  public:
    PgConnection(PgConnPtr conn, std::shared_ptr<PgCancelHandle> cancel)
        : conn_(std::move(conn)), cancel_(std::move(cancel)) {}

    Engine engine() const override { return Engine::Postgres; }

    Outcome<Catalog> load_catalog() override {
        // libpq clears single-row mode only when a query is sent outside a pipeline: after a
        // statement read row by row, the catalogue pipeline's first query would come back one
        // row at a time and fail. An empty query clears it.
        PgResultPtr cleared(PQexec(conn_.get(), ""));
        return load_pg_catalog(conn_.get());
    }
    Outcome<Catalog> load_catalog_uncounted() override {
        PgResultPtr cleared(PQexec(conn_.get(), ""));
        return load_pg_catalog_uncounted(conn_.get());
    }
    bool counts_apart() const override { return true; }
    void count_rows(Catalog& catalog) override { count_pg_rows(conn_.get(), catalog); }

    Outcome<ResultSet> run_statement(std::string_view sql) override;
    Outcome<ResultSet> run_bound(const BoundStatement& statement) override;
    Outcome<KeptResult> run_keeping_rest(std::string_view sql) override;

    CancelToken cancel_token() const override { return PgCancel{cancel_}; }

    bool in_transaction() const override {
        return PQtransactionStatus(conn_.get()) != PQTRANS_IDLE;
    }

  private:
    // Reads and drops whatever the server still sends for the last command, ending a COPY the
    // client side cannot serve, so the connection is ready for the next one.
    void drain() {
        PGconn* conn = conn_.get();
        while (PGresult* raw = PQgetResult(conn)) {
            PgResultPtr result(raw);
            switch (PQresultStatus(raw)) {
                case PGRES_COPY_IN:
                    PQputCopyEnd(conn, "COPY from the client is not supported");
                    break;
                case PGRES_COPY_OUT: {
                    char* buffer = nullptr;
                    while (PQgetCopyData(conn, &buffer, 0) > 0) {
                        PQfreemem(buffer);
                    }
                    break;
                }
                case PGRES_COPY_BOTH:
                    return;
                default:
                    break;
            }
        }
    }

    // Reads the rest of a response whose statement this client cancelled. The error of a failure
    // other than that cancel, if the statement met one first.
    std::optional<std::string> drain_after_cancel() {
        std::optional<std::string> failure;
        PGconn* conn = conn_.get();
        while (PGresult* raw = PQgetResult(conn)) {
            PgResultPtr result(raw);
            if (PQresultStatus(raw) != PGRES_FATAL_ERROR || failure) {
                continue;
            }
            const char* state = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
            if (state == nullptr || std::string_view(state) != k_query_canceled) {
                failure = pg_error_text(conn, raw);
            }
        }
        return failure;
    }

    // Text-format values for the statement's $1, $2, ... (types inferred by the server).
    struct Values {
        std::vector<std::optional<std::string>> text;  // none for NULL
        std::vector<const char*> pointers;
        int count() const { return static_cast<int>(pointers.size()); }
        const char* const* data() const { return pointers.empty() ? nullptr : pointers.data(); }
    };
    Outcome<ResultSet> run_with(std::string_view sql, const Values& values);

    // Prepares the statement as the unnamed one and describes it, both in one round trip.
    Outcome<PgResultPtr> prepare_and_describe(const std::string& statement);
    Outcome<ResultSet> execute_command(const Values& values, std::int64_t start_ns);
    // `stop_early`: past the cap the statement may be cancelled on the server instead of read.
    Outcome<ResultSet> read_rows(std::vector<PgType> types, std::vector<std::string> columns,
                                 const Values& values, bool stop_early, std::int64_t start_ns);
    // The types of the result columns; unknown OIDs are looked up once in pg_type. Returns true
    // when a lookup ran, which replaces the unnamed prepared statement.
    bool resolve_types(const std::vector<PgOid>& oids, std::vector<PgType>& types);

    PgConnPtr conn_;
    std::shared_ptr<PgCancelHandle> cancel_;
    std::unordered_map<PgOid, PgType> types_;
};

Outcome<ResultSet> PgConnection::run_statement(std::string_view sql) {
    return run_with(sql, Values{});
}

Outcome<ResultSet> PgConnection::run_bound(const BoundStatement& statement) {
    const std::string sql =
        statement.joined([](std::size_t i) { return "$" + std::to_string(i + 1); });
    Values values;
    values.text.reserve(statement.values.size());
    for (const Cell& value : statement.values) {
        // bytea takes its hexadecimal text form.
        values.text.push_back(value.kind() == CellKind::Binary ? cell_text(value)
                                                               : bound_text(value));
    }
    for (const std::optional<std::string>& text : values.text) {
        values.pointers.push_back(text ? text->c_str() : nullptr);
    }
    return run_with(sql, values);
}

Outcome<KeptResult> PgConnection::run_keeping_rest(std::string_view sql) {
    const std::string statement(trim_unicode_space(sql));
    PGconn* conn = conn_.get();
    const PGTransactionStatusType state = PQtransactionStatus(conn);
    if (!pg_cursor_statement(statement) || (state != PQTRANS_IDLE && state != PQTRANS_INTRANS)) {
        return LiveConnection::run_keeping_rest(sql);
    }
    const std::int64_t start = monotonic_ns();
    Outcome<PgResultPtr> prepared = prepare_and_describe(statement);
    if (!prepared) {
        return Error{prepared.error()};
    }
    const PgResultPtr described = std::move(prepared).value();
    const int fields = PQnfields(described.get());
    if (fields == 0) {
        Outcome<ResultSet> done = execute_command(Values{}, start);
        if (!done) {
            return Error{done.error()};
        }
        return KeptResult{std::move(done).value(), nullptr, std::nullopt};
    }
    std::vector<std::string> columns;
    std::vector<PgOid> oids;
    for (int i = 0; i < fields; ++i) {
        columns.emplace_back(PQfname(described.get(), i));
        oids.push_back(PQftype(described.get(), i));
    }
    std::vector<PgType> types;
    resolve_types(oids, types);
    bool fall_back = false;
    Outcome<KeptResult> kept =
        open_pg_rest(conn, statement, std::move(columns), std::move(types), fall_back);
    if (!kept) {
        if (fall_back) {
            return LiveConnection::run_keeping_rest(sql);
        }
        return Error{kept.error()};
    }
    KeptResult result = std::move(kept).value();
    result.first.elapsed_ms = elapsed_ms_since(start);
    return result;
}

Outcome<ResultSet> PgConnection::run_with(std::string_view sql, const Values& values) {
    const std::string statement(trim_unicode_space(sql));
    if (statement.empty()) {
        return ResultSet{};
    }
    PGconn* conn = conn_.get();
    const std::int64_t start = monotonic_ns();
    Outcome<PgResultPtr> prepared = prepare_and_describe(statement);
    if (!prepared) {
        return Error{prepared.error()};
    }
    const PgResultPtr described = std::move(prepared).value();
    const int fields = PQnfields(described.get());
    if (fields == 0) {
        return execute_command(values, start);
    }
    std::vector<std::string> columns;
    std::vector<PgOid> oids;
    for (int i = 0; i < fields; ++i) {
        columns.emplace_back(PQfname(described.get(), i));
        oids.push_back(PQftype(described.get(), i));
    }
    std::vector<PgType> types;
    if (resolve_types(oids, types)) {
        PgResultPtr again(PQprepare(conn, "", statement.c_str(), 0, nullptr));
        if (!again || PQresultStatus(again.get()) != PGRES_COMMAND_OK) {
            return Error{std::string(k_one_statement) + pg_error_text(conn, again.get())};
        }
    }
    // Cancelling rolls back what the statement did, and the user's open transaction with it:
    // only a read outside a transaction is stopped that way once the rows shown are in.
    const bool stop_early =
        PQtransactionStatus(conn) == PQTRANS_IDLE && !needs_confirmation(statement);
    return read_rows(std::move(types), std::move(columns), values, stop_early, start);
}

Outcome<PgResultPtr> PgConnection::prepare_and_describe(const std::string& statement) {
    PGconn* conn = conn_.get();
    if (PQenterPipelineMode(conn) != 1 ||
        PQsendPrepare(conn, "", statement.c_str(), 0, nullptr) != 1 ||
        PQsendDescribePrepared(conn, "") != 1 || PQpipelineSync(conn) != 1) {
        const std::string message = pg_error_text(conn, nullptr);
        PQexitPipelineMode(conn);
        return Error{std::string(k_one_statement) + message};
    }
    // Prepare's result, its end, Describe's result (aborted when Prepare failed), its end, the
    // sync. Two ends in a row without a sync mean the connection is gone.
    PgResultPtr results[2];
    std::size_t index = 0;
    bool ended = false;
    // Five reads when all goes well; the bound only guards a connection that broke midway.
    for (int reads = 0; reads < 16; ++reads) {
        PgResultPtr result(PQgetResult(conn));
        if (!result) {
            if (ended) {
                break;
            }
            ended = true;
            ++index;
            continue;
        }
        ended = false;
        if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) {
            break;
        }
        if (index < 2 && !results[index]) {
            results[index] = std::move(result);
        }
    }
    PQexitPipelineMode(conn);
    if (!results[0] || PQresultStatus(results[0].get()) != PGRES_COMMAND_OK) {
        return Error{std::string(k_one_statement) + pg_error_text(conn, results[0].get())};
    }
    if (!results[1] || PQresultStatus(results[1].get()) != PGRES_COMMAND_OK) {
        return Error{pg_error_text(conn, results[1].get())};
    }
    return std::move(results[1]);
}

Outcome<ResultSet> PgConnection::execute_command(const Values& values, std::int64_t start_ns) {
    PGconn* conn = conn_.get();
    PgResultPtr result(
        PQexecPrepared(conn, "", values.count(), values.data(), nullptr, nullptr, 1));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    switch (status) {
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:
        case PGRES_TUPLES_OK: {
            // The statement may have renamed or dropped a type whose name is cached.
            types_.clear();
            ResultSet done;
            done.affected_rows = affected_count(result.get());
            done.elapsed_ms = elapsed_ms_since(start_ns);
            return done;
        }
        case PGRES_COPY_IN:
        case PGRES_COPY_OUT:
        case PGRES_COPY_BOTH:
            result.reset();
            drain();
            return Error{"COPY to or from the client is not supported"};
        default:
            return Error{pg_error_text(conn, result.get())};
    }
}

bool PgConnection::resolve_types(const std::vector<PgOid>& oids, std::vector<PgType>& types) {
    std::string unknown;
    for (const PgOid oid : oids) {
        if (types_.count(oid) != 0) {
            continue;
        }
        if (auto builtin = builtin_pg_type(oid)) {
            types_.emplace(oid, std::move(*builtin));
            continue;
        }
        unknown += (unknown.empty() ? "{" : ",") + std::to_string(oid);
    }
    const bool looked_up = !unknown.empty();
    if (looked_up) {
        unknown += "}";
        const char* values[1] = {unknown.c_str()};
        PgResultPtr found(PQexecParams(
            conn_.get(),
            // An array is a varlena type with an element type, whatever its category: record[]
            // is a pseudo-type. Binary output needs a send function, an array's element one too.
            "SELECT t.oid, t.typname, t.typelem <> 0 AND t.typlen = -1, t.typelem, "
            "COALESCE(e.typname, ''), t.typsend::pg_catalog.oid <> 0 AND (t.typelem = 0 OR "
            "t.typlen <> -1 OR e.typsend::pg_catalog.oid <> 0) FROM pg_catalog.pg_type t "
            "LEFT JOIN pg_catalog.pg_type e ON e.oid = t.typelem "
            "WHERE t.oid = ANY($1::pg_catalog.oid[])",
            1, nullptr, values, nullptr, nullptr, 0));
        if (found && PQresultStatus(found.get()) == PGRES_TUPLES_OK) {
            for (int row = 0; row < PQntuples(found.get()); ++row) {
                PgType type;
                type.oid = static_cast<PgOid>(std::stoul(PQgetvalue(found.get(), row, 0)));
                type.name = PQgetvalue(found.get(), row, 1);
                type.is_array = PQgetvalue(found.get(), row, 2)[0] == 't';
                type.element_oid = static_cast<PgOid>(std::stoul(PQgetvalue(found.get(), row, 3)));
                type.element_name = PQgetvalue(found.get(), row, 4);
                type.binary_output = PQgetvalue(found.get(), row, 5)[0] == 't';
                types_.emplace(type.oid, std::move(type));
            }
        }
    }
    types.clear();
    for (const PgOid oid : oids) {
        auto it = types_.find(oid);
        // Not found (or the lookup failed): shown by its number, asked again next time.
        types.push_back(it != types_.end() ? it->second
                                           : PgType{oid, std::to_string(oid), false, 0, {}, true});
    }
    return looked_up;
}

Outcome<ResultSet> PgConnection::read_rows(std::vector<PgType> types,
                                           std::vector<std::string> columns, const Values& values,
                                           bool stop_early, std::int64_t start_ns) {
    PGconn* conn = conn_.get();
    // Results come in one format for every column: text when one column has no binary output,
    // the cells then rebuilt so that they read as in binary.
    bool binary = true;
    for (const PgType& type : types) {
        binary = binary && type.binary_output;
    }
    if (PQsendQueryPrepared(conn, "", values.count(), values.data(), nullptr, nullptr,
                            binary ? 1 : 0) != 1) {
        return Error{pg_error_text(conn, nullptr)};
    }
    PQsetSingleRowMode(conn);
    ResultSet result;
    result.columns = std::move(columns);
    result.returns_rows = true;
    RowBudget budget(result, row_sink());
    const int fields = static_cast<int>(types.size());
    const auto fail = [&](std::string message) -> Outcome<ResultSet> {
        drain();
        return Error{std::move(message)};
    };
    // Past the cap: either stop the statement on the server, or read its rest (the run stays
    // cancellable meanwhile) so that a failure there is not mistaken for success.
    bool full = false;
    // Single-row mode gives one result per row and an empty one at the end; a result holding
    // several rows is read the same way.
    while (PGresult* raw = PQgetResult(conn)) {
        PgResultPtr rows(raw);
        const ExecStatusType status = PQresultStatus(raw);
        if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) {
            if (full) {
                return fail(failed_after_rows(result.rows.size(), pg_error_text(conn, raw)));
            }
            return fail(pg_error_text(conn, raw));
        }
        if (full) {
            continue;
        }
        if (PQntuples(raw) > 0 && PQnfields(raw) < fields) {
            return fail("PostgreSQL returned a row with a missing column");
        }
        for (int row = 0; row < PQntuples(raw) && !full; ++row) {
            if (!budget.wants_more()) {
                full = true;
                break;
            }
            std::vector<Cell> cells;
            cells.reserve(types.size());
            for (int i = 0; i < fields; ++i) {
                if (PQgetisnull(raw, row, i) != 0) {
                    cells.push_back(Cell::null());
                    continue;
                }
                const PgType& type = types[static_cast<std::size_t>(i)];
                const std::string_view value(PQgetvalue(raw, row, i),
                                             static_cast<std::size_t>(PQgetlength(raw, row, i)));
                Outcome<Cell> cell = binary ? pg_cell(type, value) : pg_text_cell(type, value);
                if (!cell) {
                    return fail("error deserializing column " + std::to_string(i) + ": " +
                                cell.error());
                }
                cells.push_back(std::move(cell).value());
            }
            full = !budget.push(std::move(cells));
        }
        if (full) {
            result.elapsed_ms = elapsed_ms_since(start_ns);
            if (stop_early) {
                // Waits until the server has the request, so it cannot reach a later statement.
                // An error the statement met before the cancel took effect is still its own.
                cancel_->send();
                if (std::optional<std::string> failed = drain_after_cancel()) {
                    return Error{failed_after_rows(result.rows.size(), *failed)};
                }
                return result;
            }
        }
    }
    if (!full) {
        result.elapsed_ms = elapsed_ms_since(start_ns);
    }
    return result;
}

constexpr std::chrono::seconds k_connect_bound{10};
// How often a connect waiting on the server looks whether it was cancelled.
constexpr int k_abort_check_ms = 100;

// Drives libpq's connect step by step, so that a cancel is seen within k_abort_check_ms and the
// whole attempt stays within k_connect_bound. An empty text means connected.
std::optional<std::string> finish_connect(PGconn* conn, const ConnectAbort* abort) {
    const auto deadline = std::chrono::steady_clock::now() + k_connect_bound;
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    for (;;) {
        if (state == PGRES_POLLING_OK) {
            return std::nullopt;
        }
        if (state == PGRES_POLLING_FAILED) {
            return pg_error_text(conn, nullptr);
        }
        // The socket can change between steps (another address, TLS refused and retried plain).
        const short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
        pollfd watched{PQsocket(conn), events, 0};
        for (;;) {
            if (abort != nullptr && abort->cancelled()) {
                return std::string(k_connect_cancelled);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::string("timeout expired");
            }
            const int ready = ::poll(&watched, 1, k_abort_check_ms);
            if (ready != 0) {
                break;  // ready, or an error that the next step reports
            }
        }
        state = PQconnectPoll(conn);
    }
}

}  // namespace

Outcome<LiveConnectionPtr> open_postgres(const ConnectionRecord& record,
                                         const ConnectAbort* abort) {
    const std::string host = record.host.empty() ? std::string("localhost") : record.host;
    const std::uint16_t port_number = record.port == 0 ? 5432 : record.port;
    const std::string port = std::to_string(port_number);
    if (std::optional<std::string> refused =
            keep_accepted_certificate(Engine::Postgres, host, port_number, record.tls)) {
        return Error{*refused};
    }
    Outcome<std::optional<ServerCertificate>> unknown =
        certificate_to_accept(Engine::Postgres, host, port_number, record.tls);
    if (!unknown) {
        return Error{unknown.error()};
    }
    if (unknown.value()) {
        return Error{unknown_certificate_message(host, port_number, *unknown.value())};
    }
    // Through a tunnel libpq connects to the local end and checks the name that was typed.
    const TlsSettings& named = record.tls;
    const bool other_name = !named.server_name.empty();
    std::vector<const char*> keys{"host", "port"};
    std::vector<const char*> values{other_name ? named.server_name.c_str() : host.c_str(),
                                    port.c_str()};
    if (other_name) {
        keys.push_back("hostaddr");
        values.push_back(host.c_str());
    }
    const auto set_if = [&](const char* key, const std::string& value) {
        if (!value.empty()) {
            keys.push_back(key);
            values.push_back(value.c_str());
        }
    };
    set_if("user", record.user);
    set_if("password", record.password);
    set_if("dbname", record.database);
    // Without a mode in the profile TLS follows the user's own libpq settings (PGSSLMODE,
    // PGSSLROOTCERT, a service file), libpq's "prefer" when there are none. A pinned certificate
    // is the only root trusted, so a server presenting any other fails the handshake before the
    // startup message leaves.
    const TlsSettings& tls = record.tls;
    const bool pin = tls.pin_applies();
    const std::string mode_text(pin ? tls_mode_id(TlsMode::VerifyCa)
                                    : (tls.mode ? tls_mode_id(*tls.mode) : std::string_view{}));
    set_if("sslmode", mode_text);
    set_if("sslrootcert", pin ? tls.pinned_cert_file : tls.ca_file);
    set_if("sslcert", tls.cert_file);
    set_if("sslkey", tls.key_file);
    // The cells are decoded as UTF-8.
    for (const auto& [key, value] :
         {std::pair{"connect_timeout", "10"}, std::pair{"application_name", "velm-db-client"},
          std::pair{"client_encoding", "UTF8"}}) {
        keys.push_back(key);
        values.push_back(value);
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // expand_dbname 0: a database name is only ever a name, never a connection string.
    PgConnPtr conn(PQconnectStartParams(keys.data(), values.data(), 0));
    if (!conn) {
        return Error{"out of memory opening a PostgreSQL connection"};
    }
    const std::optional<std::string> failed = PQstatus(conn.get()) == CONNECTION_BAD
                                                  ? pg_error_text(conn.get(), nullptr)
                                                  : finish_connect(conn.get(), abort);
    if (failed) {
        if (abort != nullptr && abort->cancelled()) {
            return Error{std::string(k_connect_cancelled)};
        }
        if (pin) {
            if (std::optional<std::string> changed =
                    changed_certificate_message(Engine::Postgres, host, port_number, tls)) {
                return Error{*changed};
            }
        }
        return Error{*failed};
    }
    // Server notices (NOTICE, WARNING) have no place to go in the client; libpq would print them.
    PQsetNoticeProcessor(
        conn.get(), [](void*, const char*) {}, nullptr);
    PGcancel* cancel = PQgetCancel(conn.get());
    if (cancel == nullptr) {
        return Error{"could not create the PostgreSQL cancel token"};
    }
    auto handle = std::make_shared<PgCancelHandle>(cancel);
    return LiveConnectionPtr(std::make_unique<PgConnection>(std::move(conn), std::move(handle)));
}

}  // namespace db
