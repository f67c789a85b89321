/*
 * Wraps a ContextMenu of three items and gives each item a fixed id, so it can be activated by
 * index or by id as well as through menu events. Position ties the parts together: the labels
 * pushed here, k_height_menu_ids and the index tests in QueryTab::process_pending_requests must
 * keep the same order.
 */
#include "app/query_resize_menu.h"

namespace db_client::app {

namespace a11y = velm_ui::a11y;

QueryResizeMenu::QueryResizeMenu() {
    menu_.push("Increase query height");
    menu_.push("Decrease query height");
    menu_.push("Reset automatic query height");
}

std::vector<std::string> QueryResizeMenu::control_ids() const {
    return {k_height_menu_ids.begin(), k_height_menu_ids.end()};
}

velm_ui::layout::NodeId QueryResizeMenu::build_layout(velm_ui::layout::Tree& tree) {
    return tree.leaf(velm_ui::layout::Style{}, this);
}

std::optional<a11y::AccessNode> QueryResizeMenu::accessibility() const {
    std::optional<a11y::AccessNode> node = menu_.accessibility();
    if (!node)
        return node;
    // Both bounds are needed because the menu's node may hold fewer children than there are ids.
    for (std::size_t i = 0; i < k_height_menu_ids.size() && i < node->children.size(); ++i) {
        node->children[i].id = std::string(k_height_menu_ids[i]);
        node->children[i].bounds = menu_.item_rect(i);
    }
    return node;
}

bool QueryResizeMenu::perform_action(const a11y::ActionRequest& req) {
    if (req.kind != a11y::ActionKind::Activate)
        return false;
    std::optional<std::size_t> item = req.item();
    // A request with no item, or an index of 3 or more, is refused before it reaches the menu.
    if (!item || *item >= k_height_menu_ids.size())
        return false;
    menu_.click_item(*item);
    return true;
}

bool QueryResizeMenu::perform_semantic_action(std::string_view id,
                                              const a11y::SemanticRequest& req) {
    if (req.kind != a11y::SemanticKind::Default && req.kind != a11y::SemanticKind::Press)
        return false;
    for (std::size_t i = 0; i < k_height_menu_ids.size(); ++i) {
        if (id == k_height_menu_ids[i]) {
            menu_.click_item(i);
            return true;
        }
    }
    return false;
}

}  // namespace db_client::app
