/*
 * Carries one resource action from request to final answer. ActionRun::start first turns away
 * disabled actions and arguments that yield no payload, then either applies a typed action to the
 * host's document within the same call or hands an operation to the root's interface. An operation
 * still unfinished at that point leaves its id in tracked_, and poll uses that id until a final
 * answer replaces answer_.
 */
#include "ui/services/action_run.h"

#include "actions/registry.h"
#include "ui/app.h"
#include "ui/host.h"
#include "ui/services/action_host.h"
#include "ui/widget.h"

namespace velm_ui::services {

using velm_actions::operation::OperationAnswer;

velm_actions::operation::OperationInterface* operations_of(host::Host& host) {
    widget::Widget* root = host.root();
    return root ? widget::interface_of<velm_actions::operation::OperationInterface>(*root)
                : nullptr;
}

velm_actions::resource::ResourceInterface* resources_of(host::Host& host) {
    widget::Widget* root = host.root();
    return root ? widget::interface_of<velm_actions::resource::ResourceInterface>(*root) : nullptr;
}

ActionRun ActionRun::start(host::Host& host, const velm_actions::resource::ActionSpec& action,
                           const velm_actions::params::ActionArgs& args) {
    ActionRun run;
    // Tested before the payload is built, so a disabled action has no effect and the code of its
    // reason reaches the caller.
    if (const auto& reason = action.disabled_reason()) {
        run.answer_ = OperationAnswer::failed_with_code(reason->code, reason->message);
        return run;
    }
    auto payload = action.payload_for(args);
    if (!payload) {
        run.answer_ = OperationAnswer::failed(payload.error());
        return run;
    }
    if (action.is_typed()) {
        velm_crdt::Document* doc = host.document();
        if (!doc) {
            run.answer_ = OperationAnswer::failed("the window has no workspace document");
            return run;
        }
        action_host::ActionHost action_host(&host.app().action_registry_mut());
        velm_actions::context::ActionContext context{
            action.label, "org.velm.runtime.search", "Search", {}, {}};
        // execute commits whatever a failing action wrote, so the sync below runs after failures
        // too; returning early on an error would leave the root unaware of those changes.
        auto status = action_host.execute(*doc, payload.value(), context);
        run.answer_ =
            status.ok() ? OperationAnswer::completed() : OperationAnswer::failed(status.error());
        // The root learns of the change through the document-sync hook.
        host.sync();
        return run;
    }
    auto* ops = operations_of(host);
    if (!ops) {
        run.answer_ = OperationAnswer::failed("the window accepts no operations");
        return run;
    }
    const auto& target = std::get<velm_actions::resource::OperationExecution>(action.target());
    auto id = velm_actions::operation::OperationId::random();
    run.answer_ = ops->start(id, target.mode, target.kind, payload.value().payload);
    // An operation that finishes inside start gets no id here, so a later poll returns the stored
    // answer without asking the interface.
    if (!run.answer_.is_finished())
        run.tracked_ = id;
    return run;
}

OperationAnswer ActionRun::poll(host::Host& host, bool cancel) {
    if (finished() || !tracked_)
        return answer_;
    auto* ops = operations_of(host);
    if (!ops) {
        answer_ = OperationAnswer::failed("the window accepts no operations");
        return answer_;
    }
    OperationAnswer a = ops->poll(*tracked_, cancel);
    // A refused cancel (the operation had already finished its work) leaves it tracked, so the
    // next poll still reports how it ended.
    bool refused_cancel = cancel && a.kind == velm_actions::operation::AnswerKind::FailedWithCode;
    // A refusal reaches the caller through the return value but not answer_, so finished() stays
    // false.
    if (a.is_finished() && !refused_cancel)
        answer_ = a;
    return a;
}

}  // namespace velm_ui::services
