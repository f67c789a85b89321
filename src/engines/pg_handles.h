// Move-only owners of libpq's connection and result objects.
#pragma once

#include <libpq-fe.h>

#include <memory>

namespace db {

struct PgConnCloser {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct PgResultClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};

using PgConnPtr = std::unique_ptr<PGconn, PgConnCloser>;
using PgResultPtr = std::unique_ptr<PGresult, PgResultClearer>;

}  // namespace db
