// A small two-schema catalogue the completion tests share: a music store in "public" (one
// mixed-case table, one view) and two tables in "sales", one with a column named like a keyword.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engines/catalog.h"

namespace completion_test {

inline db::Relation relation(std::string name,
                             std::vector<std::pair<std::string, std::string>> cols,
                             bool is_view = false) {
    db::Relation r;
    r.name = std::move(name);
    r.is_view = is_view;
    for (auto& [n, t] : cols) {
        db::Column c;
        c.name = n;
        c.data_type = t;
        c.type_class = db::type_class_of(t);
        r.columns.push_back(std::move(c));
    }
    return r;
}

inline db::Catalog music_catalog() {
    db::Catalog c;
    db::Schema pub{"public", {}};
    pub.relations.push_back(relation("albums", {{"album_id", "integer"},
                                                {"title", "text"},
                                                {"subtitle", "text"},
                                                {"rating", "real"},
                                                {"release_date", "date"},
                                                {"artist_id", "integer"}}));
    pub.relations.push_back(relation("artists", {{"artist_id", "integer"}, {"name", "text"}}));
    pub.relations.push_back(
        relation("CustomerOrders", {{"OrderId", "integer"}, {"placed_at", "timestamp"}}));
    pub.relations.push_back(relation("titles", {{"title_id", "integer"}}));
    pub.relations.push_back(relation("top_albums", {{"title", "text"}}, true));
    db::Schema sales{"sales", {}};
    sales.relations.push_back(relation("customers", {{"customer_id", "integer"}}));
    sales.relations.push_back(relation(
        "invoices", {{"invoice_id", "integer"}, {"order", "integer"}, {"total", "numeric(10,2)"}}));
    c.schemas.push_back(std::move(pub));
    c.schemas.push_back(std::move(sales));
    return c;
}

}  // namespace completion_test
