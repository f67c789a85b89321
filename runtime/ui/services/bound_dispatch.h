// Observation of typed actions as the action host runs them: a note before each action and a
// report after it with the document heads on both sides. Collaboration status, undo history and
// tests listen here. Interface thread only.
#pragma once

#include "actions/action.h"
#include "actions/context.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velm_ui::bound_dispatch {

struct TypedActionReport {
    velm_actions::action::EncodedAction action;
    velm_actions::context::ActionContext context;  // enriched with the heads before and the actor
    std::vector<std::string> heads_after;          // lower-case hex
    bool ok = true;
    std::string error;  // why the action failed; empty when ok
};

struct Listener {
    std::function<void(const velm_actions::action::EncodedAction&,
                       const velm_actions::context::ActionContext&)>
        before;
    std::function<void(const TypedActionReport&)> report;
};

// Returns a token for remove_listener.
std::size_t add_listener(Listener listener);
void remove_listener(std::size_t token);

// Called by the action host before it opens the action's transaction.
void typed_action_before(const velm_actions::action::EncodedAction& action,
                         const velm_actions::context::ActionContext& context);
// Called by the action host after the commit, with the heads read again.
void report_typed_action(const TypedActionReport& report);

// The last reports (at most 64), oldest first.
std::vector<TypedActionReport> recent_reports();

}  // namespace velm_ui::bound_dispatch
