// One search hit as the search surface shows it, and the document the catalogue indexes for it.
#pragma once

#include "actions/door.h"

#include <optional>
#include <string>
#include <string_view>

namespace velm_ui::search::provider {

// The address text of a result starts with U+0001 "action" U+001F, then ActionAddress::encode.
inline constexpr std::string_view k_action_address_prefix =
    "\x01"
    "action\x1f";

struct SearchResult {
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> detail;
    std::string category;
    std::string action;  // the action address text, prefix included
    std::optional<std::string> icon;
    double score = 0.0;  // filled by the catalogue: higher ranks first

    // The address text for an action address, prefix included.
    static std::string address_text(const velm_actions::door::ActionAddress& address);
    // The decoded address of `action`, or nothing when it lacks the prefix or does not decode.
    std::optional<velm_actions::door::ActionAddress> action_address() const;

    bool operator==(const SearchResult&) const = default;
};

struct SearchDocument {
    std::string resource_id;
    std::string search_text;  // free words; the catalogue normalises them
    SearchResult result;
};

}  // namespace velm_ui::search::provider
