// The address of one action of one resource, and its text form. The search catalogue stores the
// text form inside search results, so it must survive any characters in either identifier.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velm_actions::door {

struct ActionAddress {
    std::string resource_id;
    std::string action_id;

    // Percent-escapes '%', '#' and control bytes in both parts and joins them with '#'.
    std::string encode() const;
    // Accepts any text produced by encode (and any other escaping of the same bytes); nothing for
    // text without a separator or with a broken escape.
    static std::optional<ActionAddress> decode(std::string_view text);

    bool operator==(const ActionAddress&) const = default;
};

}  // namespace velm_actions::door
