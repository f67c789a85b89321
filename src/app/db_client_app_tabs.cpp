// The tab contents' part of DbClientApp: what the schema tree does when an operation or the
// window picks a schema or a relation.
#include "app/db_client_app.h"

namespace db_client::app {

void DbClientApp::expand_schema(std::string_view schema) { (void)schema; }

void DbClientApp::mark_relation_selected(std::string_view schema, std::string_view relation) {
    (void)schema;
    (void)relation;
}

}  // namespace db_client::app
