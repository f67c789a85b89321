// DbClientApp's accessibility tree and semantic requests.
#include "app/db_client_app.h"

namespace db_client::app {

namespace a11y = velm_ui::a11y;

std::optional<a11y::AccessNode> DbClientApp::accessibility() const {
    a11y::AccessNode root(a11y::Role::Window, "Database Client");
    root.description = "Collaborative database connections and SQL workspace";
    return root;
}

bool DbClientApp::perform_semantic_action(std::string_view id, const a11y::SemanticRequest& req) {
    (void)id;
    (void)req;
    return false;
}

bool DbClientApp::perform_action(const a11y::ActionRequest& req) {
    (void)req;
    return false;
}

std::vector<std::string> DbClientApp::control_ids() const { return {}; }

}  // namespace db_client::app
