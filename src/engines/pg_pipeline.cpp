/*
 * Runs a batch of statements on one connection and gathers a result for each. run_pipeline queues
 * the statements with their syncs, then repeats flush, read and poll until the expected number of
 * syncs has come back. PipelineScope undoes both connection modes on the ways out after the
 * switch. A statement's own failure stays in its result, where pg_succeeded shows it.
 */
#include "engines/pg_pipeline.h"

#include <poll.h>

#include <cerrno>

#include "engines/pg_error.h"

namespace db {

namespace {

// Puts the connection back to blocking mode and out of pipeline mode however the run ends.
class PipelineScope {
  public:
    explicit PipelineScope(PGconn* conn) : conn_(conn) {}
    PipelineScope(const PipelineScope&) = delete;
    PipelineScope& operator=(const PipelineScope&) = delete;
    ~PipelineScope() {
        PQexitPipelineMode(conn_);
        PQsetnonblocking(conn_, 0);
    }

  private:
    PGconn* conn_;
};

// The pointers in `values` borrow from statement.params and need to live only through the call,
// since libpq copies the parameters into its output buffer. With no types given the server infers
// them, and the final 0 asks for results as text.
bool send_statement(PGconn* conn, const PgStatement& statement) {
    std::vector<const char*> values;
    values.reserve(statement.params.size());
    for (const std::string& param : statement.params) {
        values.push_back(param.c_str());
    }
    return PQsendQueryParams(conn, statement.sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.empty() ? nullptr : values.data(), nullptr, nullptr, 0) == 1;
}

}  // namespace

// A null pointer, such as the slot of a statement that got no result, counts as a failure.
bool pg_succeeded(const PgResultPtr& result) {
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
}

// Everything is sent before anything is read, in non-blocking mode, so neither side can stall on a
// full socket buffer while the other waits to write.
Outcome<std::vector<PgResultPtr>> run_pipeline(PGconn* conn,
                                               const std::vector<PgStatement>& statements,
                                               PgSync sync) {
    std::vector<PgResultPtr> results(statements.size());
    if (statements.empty()) {
        return results;
    }
    if (PQsetnonblocking(conn, 1) != 0 || PQenterPipelineMode(conn) != 1) {
        PQsetnonblocking(conn, 0);
        return Error{pg_error_text(conn, nullptr)};
    }
    PipelineScope scope(conn);
    for (const PgStatement& statement : statements) {
        if (!send_statement(conn, statement) ||
            (sync == PgSync::EachStatement && PQpipelineSync(conn) != 1)) {
            return Error{pg_error_text(conn, nullptr)};
        }
    }
    if (sync == PgSync::AtEnd && PQpipelineSync(conn) != 1) {
        return Error{pg_error_text(conn, nullptr)};
    }
    const std::size_t syncs_expected = sync == PgSync::EachStatement ? statements.size() : 1;
    std::size_t syncs = 0;
    std::size_t index = 0;
    // A statement's results end with a null; a null with no result before it is not one.
    bool in_statement = false;
    for (;;) {
        const int unsent = PQflush(conn);
        if (unsent < 0 || PQconsumeInput(conn) != 1 || PQstatus(conn) == CONNECTION_BAD) {
            return Error{pg_error_text(conn, nullptr)};
        }
        // PQgetResult would block while libpq is busy, so it is called only when an answer is
        // ready.
        while (PQisBusy(conn) == 0) {
            PgResultPtr result(PQgetResult(conn));
            if (!result) {
                if (in_statement) {
                    in_statement = false;
                    ++index;
                }
                continue;
            }
            if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) {
                in_statement = false;
                if (++syncs == syncs_expected) {
                    return results;
                }
                continue;
            }
            in_statement = true;
            // The first result of a statement is kept; a further one is cleared when `result` goes
            // out of scope.
            if (index < results.size() && !results[index]) {
                results[index] = std::move(result);
            }
        }
        // Write readiness is asked for only while PQflush reports unsent data; a socket is
        // writable most of the time, so asking without need would make the loop spin. The wait has
        // no time limit, and an interrupted one goes round again.
        pollfd fd{PQsocket(conn), static_cast<short>(POLLIN | (unsent == 1 ? POLLOUT : 0)), 0};
        if (fd.fd < 0 || (poll(&fd, 1, -1) < 0 && errno != EINTR)) {
            return Error{pg_error_text(conn, nullptr)};
        }
    }
}

}  // namespace db
