/*
 * Prefers the result's own message, then the connection's, then a fixed text, and trims line ends
 * last, so callers get a usable line.
 */
#include "engines/pg_error.h"

namespace db {

std::string pg_error_text(PGconn* conn, const PGresult* result) {
    std::string text;
    if (result != nullptr) {
        text = PQresultErrorMessage(result);
    }
    if (text.empty() && conn != nullptr) {
        text = PQerrorMessage(conn);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        text = "PostgreSQL command failed";
    }
    return text;
}

}  // namespace db
