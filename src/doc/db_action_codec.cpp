/*
 * Bridges database actions to the runtime's action registry. Encoding pairs the JSON with the same
 * action name under which the decoder is registered, so the two must stay equal. Decoding parses
 * at once but returns a closure that applies the action only when it is run.
 */
#include "doc/db_action_codec.h"

#include <nlohmann/json.hpp>

#include "doc/db_action_apply.h"

namespace db {

namespace act = velm_actions::action;

act::EncodedAction encode(const DbAction& action) {
    return act::EncodedAction{std::string(k_action_name), to_json(action)};
}

act::Decoded decode_db_action(std::string_view payload) {
    auto decoded = db_action_from_json(payload);
    if (!decoded) {
        return velm_actions::Error{decoded.error()};
    }
    // The closure owns the action by move, so it does not depend on the payload view still being
    // valid when it runs.
    return act::make_applicable(
        [action = std::move(decoded).value()](velm_crdt::Document& doc) -> velm_actions::Status {
            auto applied = apply(action, doc);
            if (!applied) {
                return velm_actions::Error{applied.error()};
            }
            return velm_actions::Done{};
        });
}

void register_db_action_decoder(act::Registry& registry) {
    registry.register_decoder(std::string(k_action_name), decode_db_action);
}

velm_actions::context::ActionContext action_context(std::string_view payload) {
    std::string label = "Update";
    // With exceptions turned off, malformed text yields a discarded value that is neither object
    // nor string, so the label stays "Update".
    auto json = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
    if (json.is_object() && json.size() == 1) {
        label = velm_actions::context::humanize_identifier(json.begin().key());
    } else if (json.is_string()) {
        label = velm_actions::context::humanize_identifier(json.get<std::string>());
    }
    velm_actions::context::ActionContext context;
    context.label = std::move(label);
    context.source_id = std::string(k_action_source_id);
    context.source_name = std::string(k_action_source_name);
    return context;
}

}  // namespace db
