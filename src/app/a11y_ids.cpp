/*
 * Builds control identifiers by putting a fixed prefix before a UUID, a name or a tab word, and
 * reads them back by checking the prefix and interpreting the rest. Each parser answers nothing
 * for a foreign prefix, so a caller can try them in turn on one identifier. Builders and parsers
 * share the prefix constants, except that the tab identifiers are written out in full.
 */
#include "app/a11y_ids.h"

#include <array>

namespace db_client::app::ids {
namespace {

constexpr std::string_view k_tab_prefix = "db.tab:";

// "db.connection:" and "db.connection.remove:" differ right after "db.connection", so neither
// matches an identifier built with the other.
std::optional<db::Uuid> uuid_after(std::string_view id, std::string_view prefix) {
    if (!id.starts_with(prefix))
        return std::nullopt;
    return db::Uuid::parse(id.substr(prefix.size()));
}

}  // namespace

std::string connection_id(const db::Uuid& id) {
    return std::string(k_connection_prefix) + id.to_string();
}

std::string remove_connection_id(const db::Uuid& id) {
    return std::string(k_remove_prefix) + id.to_string();
}

std::string schema_id(std::string_view schema) {
    return std::string(k_schema_prefix).append(schema);
}

std::string table_id(std::string_view schema, std::string_view relation) {
    std::string id(k_table_prefix);
    id.append(schema);
    // Appended as a single character, because a "\0" literal would be read as an empty C string
    // and add nothing.
    id += '\0';
    id.append(relation);
    return id;
}

std::string_view tab_label(db::ResultTab tab) {
    switch (tab) {
        case db::ResultTab::Query:
            return "Query";
        case db::ResultTab::Data:
            return "Data";
        case db::ResultTab::Structure:
            return "Structure";
    }
    return "Query";
}

std::string tab_id(db::ResultTab tab) {
    switch (tab) {
        case db::ResultTab::Query:
            return "db.tab:query";
        case db::ResultTab::Data:
            return "db.tab:data";
        case db::ResultTab::Structure:
            return "db.tab:structure";
    }
    return "db.tab:query";
}

// Compares against the complete identifiers from tab_id(), so a new tab must be added to this list
// as well as to the switches.
std::optional<db::ResultTab> tab_of(std::string_view id) {
    if (!id.starts_with(k_tab_prefix))
        return std::nullopt;
    for (db::ResultTab tab :
         {db::ResultTab::Query, db::ResultTab::Data, db::ResultTab::Structure}) {
        if (id == tab_id(tab))
            return tab;
    }
    return std::nullopt;
}

std::optional<db::Uuid> parse_connection(std::string_view id) {
    return uuid_after(id, k_connection_prefix);
}

std::optional<db::Uuid> parse_remove_connection(std::string_view id) {
    return uuid_after(id, k_remove_prefix);
}

std::optional<std::string> parse_schema(std::string_view id) {
    if (!id.starts_with(k_schema_prefix))
        return std::nullopt;
    return std::string(id.substr(k_schema_prefix.size()));
}

std::optional<db::RelationRef> parse_table(std::string_view id) {
    if (!id.starts_with(k_table_prefix))
        return std::nullopt;
    id.remove_prefix(k_table_prefix.size());
    // The first NUL splits the names: "db.table:main\0users" gives "main" and "users". Either part
    // may be empty.
    const std::size_t nul = id.find('\0');
    if (nul == std::string_view::npos)
        return std::nullopt;
    return db::RelationRef{std::string(id.substr(0, nul)), std::string(id.substr(nul + 1))};
}

}  // namespace db_client::app::ids
