// The action host: runs typed actions against the workspace document, each as one change.
// Local actions and actions decoded from collaborators take the same path.
#pragma once

#include "actions/action.h"
#include "actions/context.h"
#include "actions/outcome.h"

namespace velm_crdt {
class Document;
}
namespace velm_actions::action {
class Registry;
}

namespace velm_ui::action_host {

class ActionHost {
  public:
    // Without a registry the host uses the process's (the App's) registry at each dispatch.
    explicit ActionHost(const velm_actions::action::Registry* registry = nullptr);

    // Notes the action (bound_dispatch::typed_action_before), commits edits still open in the
    // document, reads the heads and the local actor, enriches the context, decodes and applies
    // the action through the registry, commits, reads the heads again and reports the action.
    // A failure is written to standard error with the action's label; the caller is not told.
    void dispatch_with_context(velm_crdt::Document& doc,
                               const velm_actions::action::EncodedAction& action,
                               const velm_actions::context::ActionContext& context);

    // The same, answering with the outcome (for the search surface, which shows it).
    velm_actions::Status execute(velm_crdt::Document& doc,
                                 const velm_actions::action::EncodedAction& action,
                                 const velm_actions::context::ActionContext& context);

  private:
    const velm_actions::action::Registry* registry_;
};

}  // namespace velm_ui::action_host
