/*
 * Keeps the listeners and the latest reports of typed actions in one function-local State. The
 * action host calls typed_action_before ahead of an action and report_typed_action after its
 * commit; both call the listeners in token order, which is the order of registration.
 */
#include "ui/services/bound_dispatch.h"

#include <deque>
#include <map>

namespace velm_ui::bound_dispatch {
namespace {

constexpr std::size_t k_kept_reports = 64;

struct State {
    std::map<std::size_t, Listener> listeners;
    std::size_t next_token = 1;
    std::deque<TypedActionReport> reports;
};

// Interface-thread state: every caller of these functions runs on that thread.
State& state() {
    static State s;
    return s;
}

}  // namespace

std::size_t add_listener(Listener listener) {
    State& s = state();
    std::size_t token = s.next_token++;
    s.listeners.emplace(token, std::move(listener));
    return token;
}

void remove_listener(std::size_t token) {
    state().listeners.erase(token);
}

void typed_action_before(const velm_actions::action::EncodedAction& action,
                         const velm_actions::context::ActionContext& context) {
    // A copy, so a listener may remove itself while being called.
    auto listeners = state().listeners;
    for (auto& [token, l] : listeners) {
        if (l.before)
            l.before(action, context);
    }
}

void report_typed_action(const TypedActionReport& report) {
    State& s = state();
    // Stored before the listeners run, so one that calls recent_reports already finds this action.
    // The 65th report pushes out the oldest.
    s.reports.push_back(report);
    while (s.reports.size() > k_kept_reports)
        s.reports.pop_front();
    // Again a copy: a listener that another one removes during this round is still called once.
    auto listeners = s.listeners;
    for (auto& [token, l] : listeners) {
        if (l.report)
            l.report(report);
    }
}

std::vector<TypedActionReport> recent_reports() {
    return {state().reports.begin(), state().reports.end()};
}

}  // namespace velm_ui::bound_dispatch
