// The export and search part of DbClientApp: the CSV save dialog, publishing the window's
// resources and the search providers.
#include "app/db_client_app.h"

namespace db_client::app {

bool DbClientApp::save_dialog_open() const { return false; }

void DbClientApp::start_csv_export() {}

void DbClientApp::advance_save_dialog() {}

std::optional<std::string> DbClientApp::publish_resources(velm_crdt::Document& doc) {
    (void)doc;
    return std::nullopt;
}

std::optional<velm_actions::resource::ResourceDescription> DbClientApp::lookup_published(
    std::string_view identifier) const {
    (void)identifier;
    return std::nullopt;
}

std::vector<std::shared_ptr<velm_ui::search::provider::SearchProvider>> DbClientApp::providers() {
    return {};
}

}  // namespace db_client::app
