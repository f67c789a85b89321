// Executing an encoded action: decode it with the registry and apply it to the document's open
// transaction. Committing, heads and reporting are the action host's (ui/services/action_host.h).
#pragma once

#include "actions/action.h"
#include "actions/context.h"
#include "actions/outcome.h"
#include "actions/registry.h"

namespace velm_crdt {
class Document;
}

namespace velm_actions::executor {

Status dispatch_by(const action::Registry& registry, const action::EncodedAction& action,
                   velm_crdt::Document& doc);
Status dispatch_by_with_context(const action::Registry& registry,
                                const action::EncodedAction& action,
                                const context::ActionContext& context, velm_crdt::Document& doc);

}  // namespace velm_actions::executor
