#include "engines/live_connection.h"

namespace db {

namespace {

// The name between two `quote` characters, every quote inside it doubled.
std::string quoted(std::string_view name, char quote) {
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back(quote);
    for (char c : name) {
        out.push_back(c);
        if (c == quote) {
            out.push_back(quote);
        }
    }
    out.push_back(quote);
    return out;
}

}  // namespace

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
    return "SELECT * FROM " + quoted(schema, quote) + "." + quoted(relation, quote) + " LIMIT " +
           std::to_string(limit) + " OFFSET " + std::to_string(offset);
}

}  // namespace db
