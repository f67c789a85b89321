#include "ui/search/search_result.h"

namespace velm_ui::search::provider {
namespace {

// Whether the address encoding leaves every byte of `part` as it is (it escapes '%', '#' and
// control bytes). Written without an early exit so that the loop vectorises: publishing a big
// catalogue writes thousands of long addresses.
bool encodes_as_is(std::string_view part) {
    bool escaped = false;
    for (char c : part) {
        auto b = static_cast<unsigned char>(c);
        escaped |= (c == '%') | (c == '#') | (b < 0x20) | (b == 0x7f);
    }
    return !escaped;
}

}  // namespace

std::string SearchResult::address_text(const velm_actions::door::ActionAddress& address) {
    std::string out;
    if (encodes_as_is(address.resource_id) && encodes_as_is(address.action_id)) {
        out.reserve(k_action_address_prefix.size() + address.resource_id.size() + 1 +
                    address.action_id.size());
        out.append(k_action_address_prefix)
            .append(address.resource_id)
            .append(1, '#')
            .append(address.action_id);
        return out;
    }
    out = k_action_address_prefix;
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
