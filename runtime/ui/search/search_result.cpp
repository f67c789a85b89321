#include "ui/search/search_result.h"

namespace velm_ui::search::provider {

std::string SearchResult::address_text(const velm_actions::door::ActionAddress& address) {
    std::string out(k_action_address_prefix);
    out += address.encode();
    return out;
}

std::optional<velm_actions::door::ActionAddress> SearchResult::action_address() const {
    std::string_view text = action;
    if (text.substr(0, k_action_address_prefix.size()) != k_action_address_prefix) {
        return std::nullopt;
    }
    return velm_actions::door::ActionAddress::decode(text.substr(k_action_address_prefix.size()));
}

}  // namespace velm_ui::search::provider
