/*
 * Turns an engine value into fixed text through two parallel switches; the views returned point at
 * string literals, so they never dangle.
 */
#include "engines/connection_record.h"

namespace db {

std::string_view engine_id(Engine engine) {
    switch (engine) {
        case Engine::Sqlite:
            return "sqlite";
        case Engine::Postgres:
            return "postgres";
        case Engine::Mysql:
            return "mysql";
    }
    // Reached only when the value matches no enumerator, such as a bad cast; the caller then gets
    // an empty view.
    return {};
}

std::string_view engine_display_name(Engine engine) {
    switch (engine) {
        case Engine::Sqlite:
            return "SQLite";
        case Engine::Postgres:
            return "PostgreSQL";
        case Engine::Mysql:
            return "MySQL";
    }
    return {};
}

}  // namespace db
