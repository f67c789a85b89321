/*
 * Builds the SELECT for one page of a relation, with names quoted in backticks for MySQL and in
 * double quotes otherwise.
 */
#include "engines/live_connection.h"
#include "engines/sql_text.h"

namespace db {

std::string page_statement(Engine engine, std::string_view schema, std::string_view relation,
                           std::uint64_t limit, std::uint64_t offset) {
    char quote = '"';
    switch (engine) {
        case Engine::Sqlite:
        case Engine::Postgres:
            quote = '"';
            break;
        case Engine::Mysql:
            quote = '`';
            break;
    }
    // With a limit of 100, the third page has offset 200.
    return "SELECT * FROM " + quote_identifier(schema, quote) + "." +
           quote_identifier(relation, quote) + " LIMIT " + std::to_string(limit) + " OFFSET " +
           std::to_string(offset);
}

}  // namespace db
