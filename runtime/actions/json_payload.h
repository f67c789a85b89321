// Reading JSON payloads the same way everywhere: decoders report the JSON reader's own message.
#pragma once

#include "actions/outcome.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace velm_actions::action {

// The parsed payload, or the reader's message ("[json.exception.parse_error.101] ...").
Outcome<nlohmann::ordered_json> parse_json_payload(std::string_view payload);

}  // namespace velm_actions::action
