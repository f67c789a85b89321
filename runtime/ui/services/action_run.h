// Running one action of a resource as the search surface does: a typed action is decoded by the
// registry and applied to the workspace document through the action host; an operation goes to
// the root's operation interface, at once for the immediate mode, otherwise started and then
// polled until it finishes. The palette and the automation `invoke` command share this.
#pragma once

#include "actions/operation.h"
#include "actions/params.h"
#include "actions/resource.h"

#include <optional>

namespace velm_ui::host {
class Host;
}

namespace velm_ui::services {

class ActionRun {
  public:
    // Starts the action. A disabled action is not run: the answer is failed with its code.
    static ActionRun start(host::Host& host, const velm_actions::resource::ActionSpec& action,
                           const velm_actions::params::ActionArgs& args);

    // Polls a tracked operation (with cancel set, asks it to stop); a finished run keeps
    // answering its final answer.
    velm_actions::operation::OperationAnswer poll(host::Host& host, bool cancel = false);
    bool finished() const { return answer_.is_finished(); }
    const velm_actions::operation::OperationAnswer& answer() const { return answer_; }

  private:
    velm_actions::operation::OperationAnswer answer_;
    std::optional<velm_actions::operation::OperationId> tracked_;
};

// The root's operation interface, or null.
velm_actions::operation::OperationInterface* operations_of(host::Host& host);
velm_actions::resource::ResourceInterface* resources_of(host::Host& host);

}  // namespace velm_ui::services
