// libpq's error text for a failed command, without the trailing newline libpq adds.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace db {

std::string pg_error_text(PGconn* conn, const PGresult* result);

}  // namespace db
