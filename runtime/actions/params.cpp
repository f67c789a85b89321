/*
 * Keeps named text arguments, where setting a name again replaces its earlier value and looking up
 * an absent name adds nothing.
 */
#include "actions/params.h"

namespace velm_actions::params {

ActionArgs ActionArgs::with_text(std::string name, std::string value) {
    ActionArgs args;
    args.set_text(std::move(name), std::move(value));
    return args;
}

void ActionArgs::set_text(std::string name, std::string value) {
    texts_.insert_or_assign(std::move(name), std::move(value));
}

std::string ActionArgs::text(std::string_view name) const {
    auto it = texts_.find(name);
    // Returns a copy; callers that must tell absent from empty use has().
    return it == texts_.end() ? std::string() : it->second;
}

bool ActionArgs::has(std::string_view name) const {
    return texts_.find(name) != texts_.end();
}

}  // namespace velm_actions::params
