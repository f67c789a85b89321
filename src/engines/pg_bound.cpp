#include <libpq-fe.h>

#include <charconv>
#include <string_view>

#include "engines/bound_statement.h"
#include "engines/pg_error.h"
#include "engines/pg_handles.h"

namespace db {

Outcome<std::int64_t> pg_execute_bound(PGconn* conn, const BoundStatement& statement) {
    std::vector<std::optional<std::string>> texts;
    texts.reserve(statement.params.size());
    std::vector<const char*> values;
    values.reserve(statement.params.size());
    for (const Cell& p : statement.params)
        texts.push_back(bound_text(p));
    for (const auto& t : texts)
        values.push_back(t ? t->c_str() : nullptr);
    // No parameter types: each is "unknown" and takes the type of the column it meets.
    PgResultPtr result(PQexecParams(conn, statement.sql.c_str(), static_cast<int>(values.size()),
                                    nullptr, values.data(), nullptr, nullptr, 0));
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        return Error{pg_error_text(conn, result.get())};
    const std::string_view tuples = PQcmdTuples(result.get());
    std::int64_t count = 0;
    std::from_chars(tuples.data(), tuples.data() + tuples.size(), count);
    return count;
}

}  // namespace db
