#include "ui/services/action_host.h"

#include "actions/executor.h"
#include "actions/registry.h"
#include "crdt/document.h"
#include "ui/app.h"
#include "ui/host.h"
#include "ui/services/bound_dispatch.h"

#include <iostream>

namespace velm_ui::action_host {
namespace {

template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(N * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

std::vector<std::string> heads_text(const velm_crdt::Document& doc) {
    std::vector<std::string> out;
    for (const auto& h : doc.heads())
        out.push_back(hex(h));
    return out;
}

const velm_actions::action::Registry* process_registry() {
    host::Host* h = host::current();
    return h ? &h->app().action_registry_mut() : nullptr;
}

}  // namespace

ActionHost::ActionHost(const velm_actions::action::Registry* registry) : registry_(registry) {}

void ActionHost::dispatch_with_context(velm_crdt::Document& doc,
                                       const velm_actions::action::EncodedAction& action,
                                       const velm_actions::context::ActionContext& context) {
    (void)execute(doc, action, context);
}

velm_actions::Status ActionHost::execute(velm_crdt::Document& doc,
                                         const velm_actions::action::EncodedAction& action,
                                         const velm_actions::context::ActionContext& context) {
    bound_dispatch::typed_action_before(action, context);
    // Edits left open by someone else (an editor splice) become their own change first, so this
    // action's change holds exactly what the action wrote.
    if (doc.in_transaction())
        doc.commit();
    auto enriched = context.enriched_by(heads_text(doc), hex(doc.actor()));

    const velm_actions::action::Registry* registry = registry_ ? registry_ : process_registry();
    velm_actions::Status status = velm_actions::Done{};
    if (!registry) {
        status = velm_actions::Error{"no action registry is available"};
    } else {
        status = velm_actions::executor::dispatch_by_with_context(*registry, action, enriched, doc);
    }
    // The document has no rollback: what a failing action wrote before failing is committed as
    // its own change and the failure is logged, so nothing is left open to ride along with the
    // next, unrelated change.
    bool wrote = doc.commit().has_value();

    bound_dispatch::TypedActionReport report;
    report.action = action;
    report.context = std::move(enriched);
    report.heads_after = heads_text(doc);
    report.ok = status.ok();
    if (!status.ok()) {
        report.error = status.error();
        std::cerr << "action \"" << context.label << "\" (" << action.name
                  << ") failed: " << status.error()
                  << (wrote ? " (its partial changes were committed)" : "") << "\n";
    }
    bound_dispatch::report_typed_action(report);
    return status;
}

}  // namespace velm_ui::action_host
