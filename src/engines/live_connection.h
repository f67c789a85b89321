// The one open database connection the worker holds. The three engines implement the same
// operations, so the worker never knows which one it talks to. Used only on the worker thread,
// except the cancel token, which is handed to the interface thread through the cancel slot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/bound_statement.h"
#include "engines/cancel_token.h"
#include "engines/catalog.h"
#include "engines/connection_record.h"
#include "engines/open_rest.h"
#include "engines/outcome.h"
#include "engines/result_set.h"

namespace db {

class ConnectAbort;  // connect_abort.h

// The failure of a connect stopped by its ConnectAbort.
inline constexpr std::string_view k_connect_cancelled = "Connect cancelled";

class LiveConnection {
  public:
    virtual ~LiveConnection() = default;

    virtual Engine engine() const = 0;
    virtual Outcome<Catalog> load_catalog() = 0;
    // True for an engine whose row counts take long: load_catalog_uncounted then leaves them out
    // and count_rows adds them afterwards. Otherwise they are load_catalog and nothing.
    virtual bool counts_apart() const { return false; }
    virtual Outcome<Catalog> load_catalog_uncounted() { return load_catalog(); }
    virtual void count_rows(Catalog&) {}
    // Runs one statement under the limits of result_set.h. The whole response is dealt with
    // before it returns: past the cap the server engines either stop a read-only statement on
    // the server or read the rest, so the next statement starts on a quiet connection.
    virtual Outcome<ResultSet> run_statement(std::string_view sql) = 0;
    // A statement that changes no data, run like run_statement except that past the cap the rest
    // of its rows stays open (open_rest.h) instead of being stopped or read away. An engine that
    // cannot keep it open answers as run_statement.
    virtual Outcome<KeptResult> run_keeping_rest(std::string_view sql) {
        Outcome<ResultSet> outcome = run_statement(sql);
        if (!outcome) {
            return Error{outcome.error()};
        }
        return KeptResult{std::move(outcome).value(), nullptr, std::nullopt};
    }
    // The same for a statement of ours whose values are bound apart from its text; a statement
    // that changes data reports in affected_rows the rows it matched (for MySQL the rows an
    // UPDATE found, not only those it changed).
    virtual Outcome<ResultSet> run_bound(const BoundStatement& statement) = 0;
    virtual CancelToken cancel_token() const = 0;
    // Inside a transaction the user opened (and has not ended).
    virtual bool in_transaction() const = 0;

    // While set, the rows of the statements run go to `sink` instead of their results. Virtual
    // so that a wrapping connection hands it to the one that runs the statements.
    virtual void set_row_sink(RowSink* sink) { sink_ = sink; }

  protected:
    RowSink* row_sink() const { return sink_; }

  private:
    RowSink* sink_ = nullptr;
};

using LiveConnectionPtr = std::unique_ptr<LiveConnection>;

// Opening, one per engine (defined next to each engine), and the sample database.
Outcome<LiveConnectionPtr> open_sqlite_file(const std::string& file_path);
Outcome<LiveConnectionPtr> open_sqlite_memory();
// For PostgreSQL and MySQL `abort`, when given, lets another thread stop the connect: it then
// fails with k_connect_cancelled and leaves no socket open.
Outcome<LiveConnectionPtr> open_postgres(const ConnectionRecord& record,
                                         const ConnectAbort* abort = nullptr);
Outcome<LiveConnectionPtr> open_mysql(const ConnectionRecord& record,
                                      const ConnectAbort* abort = nullptr);
Outcome<LiveConnectionPtr> open_sample_database();
// A PostgreSQL or MySQL connection through the record's SSH tunnel (tunneled_connection.cpp).
Outcome<LiveConnectionPtr> open_tunneled(const ConnectionRecord& record,
                                         const ConnectAbort* abort = nullptr);

// The worker's dispatch: the sample database, or by engine.
Outcome<LiveConnectionPtr> open_connection(const ConnectionRecord& record,
                                           const ConnectAbort* abort = nullptr);

// The first-page statement of a table or view, quoted for the engine.
std::string page_statement(Engine engine, std::string_view schema, std::string_view relation,
                           std::uint64_t limit, std::uint64_t offset);

}  // namespace db
