// A catalogue with two schemas, tables and views, primary and foreign keys, indexes and row
// counts, shared by the schema tree and structure view tests.
#pragma once

#include "engines/catalog.h"

namespace views_test {

inline db::Column column(std::string name, std::string type, bool not_null = false, bool pk = false,
                         std::optional<std::string> def = std::nullopt) {
    db::Column c;
    c.name = std::move(name);
    c.data_type = std::move(type);
    c.not_null = not_null;
    c.primary_key = pk;
    c.default_value = std::move(def);
    // Reads the member and not the parameter, which was moved from above.
    c.type_class = db::type_class_of(c.data_type);
    return c;
}

// Relations are filled by position: name, view flag, columns, foreign keys, indexes, row count.
// Only albums and artists have a count (10 and 3); nullopt leaves it unknown, which is not the
// same as zero.
inline db::Catalog two_schemas() {
    // Stands first in "main", ahead of the tables, so the order in the catalogue is neither by
    // kind nor by name.
    db::Relation top{"v_top", true, {column("title", "TEXT")}, {}, {}, std::nullopt};
    db::Relation albums{
        "albums",
        false,
        {column("album_id", "INTEGER", true, true), column("title", "TEXT", true),
         column("released", "DATE"), column("price", "NUMERIC(5,2)", false, false, "0"),
         column("cover", "BLOB"), column("artist_id", "INTEGER")},
        {{"artist_id", "artists", "artist_id"}},
        {{"idx_albums_title", true, {"title"}},
         {"idx_albums_released", false, {"released", "title"}}},
        10};
    db::Relation artists{
        "artists", false, {column("artist_id", "INTEGER", true, true), column("name", "TEXT")},
        {},        {},    3};
    // The column "first name" contains a space, a case for code that shows or quotes names.
    db::Relation orders{
        "orders",
        false,
        {column("total", "REAL"), column("paid", "BOOLEAN"), column("first name", "VARCHAR(20)")},
        {},
        {},
        std::nullopt};
    // The empty type gives the tests a column without a declared type.
    db::Relation totals{"totals", true, {column("sum", "")}, {}, {}, std::nullopt};
    db::Catalog c;
    c.schemas.push_back({"main", {top, albums, artists}});
    c.schemas.push_back({"sales", {orders, totals}});
    return c;
}

}  // namespace views_test
