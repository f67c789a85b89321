#include "engines/pg_row_counts.h"

#include <libpq-events.h>

#include <charconv>
#include <memory>
#include <vector>

#include "engines/pg_pipeline.h"
#include "engines/row_count_memory.h"
#include "engines/sql_text.h"

namespace db {

namespace {

constexpr const char* k_limit_sql = "SET statement_timeout = 250";
constexpr const char* k_timeout_sql = "SELECT pg_catalog.current_setting('statement_timeout')";
constexpr const char* k_restore_sql =
    "SELECT pg_catalog.set_config('statement_timeout', $1, false)";

// The memory lives with the connection as libpq instance data and goes when the connection is
// finished, so a new connection never sees another's counts.
int memory_event(PGEventId event, void* info, void*) {
    if (event == PGEVT_CONNDESTROY) {
        PGconn* conn = static_cast<PGEventConnDestroy*>(info)->conn;
        delete static_cast<RowCountMemory*>(PQinstanceData(conn, memory_event));
    }
    return 1;
}

// Creates the memory on first use. The event procedure must be registered first, because libpq
// files instance data under it. A null return means only that nothing is remembered.
RowCountMemory* memory_of(PGconn* conn) {
    if (void* memory = PQinstanceData(conn, memory_event)) {
        return static_cast<RowCountMemory*>(memory);
    }
    if (PQregisterEventProc(conn, memory_event, "row count memory", nullptr) != 1) {
        return nullptr;
    }
    auto memory = std::make_unique<RowCountMemory>();
    if (PQsetInstanceData(conn, memory_event, memory.get()) != 1) {
        return nullptr;
    }
    // From here the connection owns the memory, and memory_event deletes it.
    return memory.release();
}

// The whole field must parse as a number that is not negative, so a failed count ends as absent,
// not as zero.
std::optional<std::uint64_t> count_of(const PgResultPtr& result) {
    if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK ||
        PQntuples(result.get()) != 1 || PQgetisnull(result.get(), 0, 0) != 0) {
        return std::nullopt;
    }
    const char* text = PQgetvalue(result.get(), 0, 0);
    const char* end = text + PQgetlength(result.get(), 0, 0);
    std::int64_t count = 0;
    const auto [stop, ec] = std::from_chars(text, end, count);
    if (ec != std::errc{} || stop != end || count < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(count);
}

void count_tables(PGconn* conn, Catalog& catalog, const std::string& statement_timeout) {
    std::vector<PgStatement> statements{{k_limit_sql, {}}};
    // These point into the catalogue, so its schemas and relations must stay in place until the
    // counts are stored.
    std::vector<Relation*> tables;
    for (Schema& schema : catalog.schemas) {
        for (Relation& relation : schema.relations) {
            if (!relation.is_view) {
                statements.push_back({"SELECT COUNT(*) FROM " + quote_identifier(schema.name, '"') +
                                          "." + quote_identifier(relation.name, '"'),
                                      {}});
                tables.push_back(&relation);
            }
        }
    }
    if (tables.empty()) {
        return;
    }
    statements.push_back({k_restore_sql, {statement_timeout}});
    auto results = run_pipeline(conn, statements, PgSync::EachStatement);
    if (!results) {
        return;
    }
    for (std::size_t i = 0; i < tables.size(); ++i) {
        // Result 0 belongs to the time-out statement, so table i has result i + 1.
        tables[i]->row_count = count_of(results.value()[i + 1]);
    }
}

}  // namespace

void fill_pg_row_counts(PGconn* conn, Catalog& catalog,
                        const std::optional<std::string>& statement_timeout) {
    RowCountMemory* memory = memory_of(conn);
    if (PQtransactionStatus(conn) != PQTRANS_IDLE || !statement_timeout) {
        if (memory) {
            memory->recall(catalog);
        }
    } else {
        count_tables(conn, catalog, *statement_timeout);
    }
    if (memory) {
        memory->remember(catalog);
    }
}

void count_pg_rows(PGconn* conn, Catalog& catalog) {
    std::optional<std::string> timeout;
    if (PQtransactionStatus(conn) == PQTRANS_IDLE) {
        PgResultPtr result(PQexec(conn, k_timeout_sql));
        if (result && PQresultStatus(result.get()) == PGRES_TUPLES_OK &&
            PQntuples(result.get()) == 1) {
            timeout = std::string(PQgetvalue(result.get(), 0, 0));
        }
    }
    fill_pg_row_counts(conn, catalog, timeout);
}

}  // namespace db
