// Collaborative actions as the runtime carries them: encoded under "db_client.action", decoded by
// the decoder the application registers at setup, and labelled for logs and reports.
#pragma once

#include <string_view>

#include "actions/action.h"
#include "actions/context.h"
#include "actions/registry.h"
#include "doc/db_action.h"

namespace db {

velm_actions::action::EncodedAction encode(const DbAction& action);
// Payload bytes to an action that applies itself to the document, or the reader's message.
velm_actions::action::Decoded decode_db_action(std::string_view payload);
void register_db_action_decoder(velm_actions::action::Registry& registry);

// Label from the variant name ("Add connection"), or "Update"; source "Database".
velm_actions::context::ActionContext action_context(std::string_view payload);

inline constexpr std::string_view k_action_source_id = "app.velm.db_client.Database";
inline constexpr std::string_view k_action_source_name = "Database";

}  // namespace db
