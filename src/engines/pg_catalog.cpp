#include "engines/pg_catalog.h"

#include <poll.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engines/pg_error.h"
#include "engines/pg_handles.h"

namespace db {
namespace {

constexpr const char* k_relations_sql =
    "SELECT table_schema, table_name, table_type FROM information_schema.tables WHERE "
    "table_schema NOT IN ('pg_catalog', 'information_schema') ORDER BY table_schema, table_name";

constexpr const char* k_primary_key_sql =
    "SELECT kcu.column_name FROM information_schema.table_constraints tc JOIN "
    "information_schema.key_column_usage kcu ON tc.constraint_name = kcu.constraint_name AND "
    "tc.constraint_schema = kcu.constraint_schema WHERE tc.constraint_type = 'PRIMARY KEY' AND "
    "tc.table_schema = $1 AND tc.table_name = $2";

constexpr const char* k_columns_sql =
    "SELECT column_name, data_type, is_nullable, column_default FROM information_schema.columns "
    "WHERE table_schema = $1 AND table_name = $2 ORDER BY ordinal_position";

constexpr const char* k_foreign_keys_sql =
    "SELECT kcu.column_name, ccu.table_name, ccu.column_name FROM "
    "information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu ON "
    "tc.constraint_name = kcu.constraint_name AND tc.constraint_schema = kcu.constraint_schema "
    "JOIN information_schema.constraint_column_usage ccu ON ccu.constraint_name = "
    "tc.constraint_name AND ccu.constraint_schema = tc.constraint_schema WHERE "
    "tc.constraint_type = 'FOREIGN KEY' AND tc.table_schema = $1 AND tc.table_name = $2";

constexpr const char* k_indexes_sql =
    "SELECT i.relname, ix.indisunique, a.attname FROM pg_class t JOIN pg_namespace n ON n.oid = "
    "t.relnamespace JOIN pg_index ix ON t.oid = ix.indrelid JOIN pg_class i ON i.oid = "
    "ix.indexrelid JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = ANY(ix.indkey) "
    "WHERE n.nspname = $1 AND t.relname = $2 ORDER BY i.relname, array_position(ix.indkey, "
    "a.attnum)";

// Relations per pipeline batch: bounds the results held at once, not the round trips.
constexpr std::size_t k_batch_relations = 256;

struct PgQuery {
    std::string sql;
    std::string schema;
    std::string relation;
    bool with_params = true;
};

std::string quote_identifier(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

PgQuery count_query(const std::string& schema, const std::string& relation) {
    return {"SELECT COUNT(*) FROM " + quote_identifier(schema) + "." + quote_identifier(relation),
            {},
            {},
            false};
}

PgResultPtr send_serial(PGconn* conn, const PgQuery& query) {
    const char* values[2] = {query.schema.c_str(), query.relation.c_str()};
    return PgResultPtr(PQexecParams(conn, query.sql.c_str(), query.with_params ? 2 : 0, nullptr,
                                    query.with_params ? values : nullptr, nullptr, nullptr, 0));
}

// Puts the connection back to blocking mode and out of pipeline mode however the batch ends.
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

// Sends every query and one sync, then reads the results as they come, one per query. Non-
// blocking, so neither side can stall on a full socket buffer while the other waits to write.
Outcome<std::vector<PgResultPtr>> run_pipelined(PGconn* conn, const std::vector<PgQuery>& queries) {
    if (PQsetnonblocking(conn, 1) != 0 || PQenterPipelineMode(conn) != 1) {
        PQsetnonblocking(conn, 0);
        return Error{pg_error_text(conn, nullptr)};
    }
    PipelineScope scope(conn);
    for (const PgQuery& query : queries) {
        const char* values[2] = {query.schema.c_str(), query.relation.c_str()};
        if (PQsendQueryParams(conn, query.sql.c_str(), query.with_params ? 2 : 0, nullptr,
                              query.with_params ? values : nullptr, nullptr, nullptr, 0) != 1) {
            return Error{pg_error_text(conn, nullptr)};
        }
    }
    if (PQpipelineSync(conn) != 1) {
        return Error{pg_error_text(conn, nullptr)};
    }
    std::vector<PgResultPtr> results(queries.size());
    std::size_t index = 0;
    for (;;) {
        const int unsent = PQflush(conn);
        if (unsent < 0 || PQconsumeInput(conn) != 1) {
            return Error{pg_error_text(conn, nullptr)};
        }
        while (PQisBusy(conn) == 0) {
            PgResultPtr result(PQgetResult(conn));
            if (!result) {
                // The end of one query's results; more ends than queries: the connection broke.
                if (++index > results.size()) {
                    return Error{pg_error_text(conn, nullptr)};
                }
                continue;
            }
            if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) {
                return results;
            }
            if (index < results.size() && !results[index]) {
                results[index] = std::move(result);
            }
        }
        pollfd fd{PQsocket(conn), static_cast<short>(POLLIN | (unsent == 1 ? POLLOUT : 0)), 0};
        if (fd.fd < 0 || (poll(&fd, 1, -1) < 0 && errno != EINTR)) {
            return Error{pg_error_text(conn, nullptr)};
        }
    }
}

Outcome<std::vector<PgResultPtr>> run_queries(PGconn* conn, const std::vector<PgQuery>& queries,
                                              PgCatalogMode mode) {
    switch (mode) {
        case PgCatalogMode::Pipelined:
            return run_pipelined(conn, queries);
        case PgCatalogMode::Serial: {
            std::vector<PgResultPtr> results;
            results.reserve(queries.size());
            for (const PgQuery& query : queries) {
                results.push_back(send_serial(conn, query));
            }
            return results;
        }
    }
    return Error{"unknown catalogue mode"};
}

bool rows_ok(const PgResultPtr& result) {
    return result && PQresultStatus(result.get()) == PGRES_TUPLES_OK;
}

std::string field(const PgResultPtr& result, int row, int column) {
    return std::string(PQgetvalue(result.get(), row, column),
                       static_cast<std::size_t>(PQgetlength(result.get(), row, column)));
}

// Fills one relation from its four result sets: primary key, columns, foreign keys, indexes.
void fill_relation(Relation& relation, const PgResultPtr* results) {
    std::set<std::string> primary_key;
    for (int row = 0; row < PQntuples(results[0].get()); ++row) {
        primary_key.insert(field(results[0], row, 0));
    }
    const PgResultPtr& columns = results[1];
    for (int row = 0; row < PQntuples(columns.get()); ++row) {
        Column column;
        column.name = field(columns, row, 0);
        column.data_type = field(columns, row, 1);
        column.not_null = field(columns, row, 2) == "NO";
        if (PQgetisnull(columns.get(), row, 3) == 0) {
            column.default_value = field(columns, row, 3);
        }
        column.primary_key = primary_key.count(column.name) != 0;
        column.type_class = type_class_of(column.data_type);
        relation.columns.push_back(std::move(column));
    }
    const PgResultPtr& keys = results[2];
    for (int row = 0; row < PQntuples(keys.get()); ++row) {
        relation.foreign_keys.push_back(
            {field(keys, row, 0), field(keys, row, 1), field(keys, row, 2)});
    }
    const PgResultPtr& indexes = results[3];
    for (int row = 0; row < PQntuples(indexes.get()); ++row) {
        add_index_row(relation.indexes, field(indexes, row, 0), field(indexes, row, 1) == "t",
                      field(indexes, row, 2));
    }
}

std::optional<std::uint64_t> count_of(const PgResultPtr& result) {
    if (!rows_ok(result) || PQntuples(result.get()) != 1 || PQgetisnull(result.get(), 0, 0) != 0) {
        return std::nullopt;
    }
    const std::string text = field(result, 0, 0);
    std::int64_t count = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (ec != std::errc{} || end != text.data() + text.size() || count < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(count);
}

struct RelationSlot {
    Relation* relation;
    std::string schema;
};

constexpr const char* k_savepoint_sql = "SAVEPOINT velm_catalog_count";
constexpr const char* k_rollback_sql = "ROLLBACK TO SAVEPOINT velm_catalog_count";
constexpr const char* k_release_sql = "RELEASE SAVEPOINT velm_catalog_count";

PgQuery plain(const char* sql) {
    return {sql, {}, {}, false};
}

// Takes the counts in order until one needs asking again: returns where to resume, or npos.
// A count cut off by an earlier failure in the same pipeline is asked again; inside the user's
// transaction a failed count also ends the run, since it aborted everything after it.
std::size_t take_counts(const std::vector<PgResultPtr>& results, std::size_t first,
                        std::size_t count, Relation* const* tables, bool guarded, bool& failed) {
    for (std::size_t i = 0; i < count; ++i) {
        const PgResultPtr& result = results[first + i];
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_PIPELINE_ABORTED) {
            return i;
        }
        tables[i]->row_count = count_of(result);
        if (status != PGRES_TUPLES_OK && guarded) {
            failed = true;
            return i + 1;
        }
    }
    return std::string::npos;
}

// One batch of relations: their four queries each, then the row counts of the tables. A count
// may fail (no privilege) without failing the load. In a pipeline a failing count aborts the
// queries after it up to the sync, so the counts come last and those cut off are asked again.
// Inside a transaction block of the user's the counts run under a savepoint, because a failing
// one would otherwise abort the user's transaction and lose its work at COMMIT.
Outcome<bool> load_batch(PGconn* conn, const std::vector<RelationSlot>& slots, PgCatalogMode mode) {
    const bool guarded = PQtransactionStatus(conn) == PQTRANS_INTRANS;
    std::vector<PgQuery> queries;
    std::vector<Relation*> tables;
    for (const RelationSlot& slot : slots) {
        for (const char* sql :
             {k_primary_key_sql, k_columns_sql, k_foreign_keys_sql, k_indexes_sql}) {
            queries.push_back({sql, slot.schema, slot.relation->name, true});
        }
    }
    std::vector<PgQuery> counts;
    for (const RelationSlot& slot : slots) {
        if (!slot.relation->is_view) {
            counts.push_back(count_query(slot.schema, slot.relation->name));
            tables.push_back(slot.relation);
        }
    }
    const std::size_t detail_queries = queries.size();
    if (guarded) {
        queries.push_back(plain(k_savepoint_sql));
    }
    queries.insert(queries.end(), counts.begin(), counts.end());
    if (guarded) {
        queries.push_back(plain(k_release_sql));
    }

    auto results = run_queries(conn, queries, mode);
    if (!results) {
        return Error{results.error()};
    }
    for (std::size_t i = 0; i < detail_queries + (guarded ? 1 : 0); ++i) {
        const PgResultPtr& result = results.value()[i];
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            return Error{pg_error_text(conn, result.get())};
        }
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        fill_relation(*slots[i].relation, &results.value()[4 * i]);
    }

    std::size_t done = 0;
    std::size_t first = detail_queries + (guarded ? 1 : 0);
    for (;;) {
        bool failed = false;
        const std::size_t resume = take_counts(results.value(), first, counts.size() - done,
                                               tables.data() + done, guarded, failed);
        if (resume == std::string::npos) {
            return true;
        }
        done += resume;
        std::vector<PgQuery> rest;
        if (failed) {
            rest.push_back(plain(k_rollback_sql));
        }
        rest.insert(rest.end(), counts.begin() + static_cast<std::ptrdiff_t>(done), counts.end());
        if (guarded) {
            rest.push_back(plain(k_release_sql));
        }
        results = run_queries(conn, rest, mode);
        if (!results) {
            return Error{results.error()};
        }
        first = failed ? 1 : 0;
        if (failed && PQresultStatus(results.value()[0].get()) != PGRES_COMMAND_OK) {
            return Error{pg_error_text(conn, results.value()[0].get())};
        }
    }
}

}  // namespace

Outcome<Catalog> load_pg_catalog(PGconn* conn, PgCatalogMode mode) {
    PgResultPtr relations(PQexec(conn, k_relations_sql));
    if (!rows_ok(relations)) {
        return Error{pg_error_text(conn, relations.get())};
    }
    Catalog catalog;
    std::map<std::string, std::size_t> schema_index;
    const int rows = PQntuples(relations.get());
    for (int row = 0; row < rows; ++row) {
        const std::string schema = field(relations, row, 0);
        auto [it, added] = schema_index.emplace(schema, catalog.schemas.size());
        if (added) {
            catalog.schemas.push_back(Schema{schema, {}});
        }
        Relation relation;
        relation.name = field(relations, row, 1);
        relation.is_view = field(relations, row, 2) == "VIEW";
        catalog.schemas[it->second].relations.push_back(std::move(relation));
    }

    std::vector<RelationSlot> batch;
    for (Schema& schema : catalog.schemas) {
        for (Relation& relation : schema.relations) {
            batch.push_back({&relation, schema.name});
            if (batch.size() == k_batch_relations) {
                auto loaded = load_batch(conn, batch, mode);
                if (!loaded) {
                    return Error{loaded.error()};
                }
                batch.clear();
            }
        }
    }
    if (!batch.empty()) {
        auto loaded = load_batch(conn, batch, mode);
        if (!loaded) {
            return Error{loaded.error()};
        }
    }
    return catalog;
}

}  // namespace db
