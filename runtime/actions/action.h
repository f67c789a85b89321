// A serialised action: the registry name of its decoder and the payload bytes it decodes.
// This is the form in which actions are stored in resources, dispatched and sent to collaborators.
#pragma once

#include <string>

namespace velm_actions::action {

struct EncodedAction {
    std::string name;
    // Opaque bytes for the decoder registered under `name` (compact JSON in practice).
    std::string payload;

    bool operator==(const EncodedAction&) const = default;
};

}  // namespace velm_actions::action
