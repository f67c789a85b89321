/*
 * Builds action specs with four factories and chained setters, and works out the payload an action
 * runs with. A factory records the target name together with either a fixed payload or a builder,
 * not both. When the action is invoked, payload_for takes whichever is there and sends it through
 * enforce_operation_type, so a builder that answers under another name gets an error instead of
 * running.
 */
#include "actions/resource.h"

namespace velm_actions::resource {

ActionSpec ActionSpec::typed(std::string id, std::string label, action::EncodedAction payload) {
    ActionSpec s;
    s.id = std::move(id);
    s.label = std::move(label);
    // The name is copied here before the next line moves the payload away; in the other order the
    // target would read a moved-from string.
    s.target_ = TypedExecution{payload.name};
    s.fixed_ = std::move(payload);
    return s;
}

ActionSpec ActionSpec::typed_with(std::string id, std::string label, std::string name,
                                  PayloadBuilder builder) {
    ActionSpec s;
    s.id = std::move(id);
    s.label = std::move(label);
    s.target_ = TypedExecution{std::move(name)};
    s.builder_ = std::move(builder);
    return s;
}

ActionSpec ActionSpec::operation(std::string id, std::string label, action::EncodedAction payload,
                                 operation::ExecutionMode mode) {
    ActionSpec s;
    s.id = std::move(id);
    s.label = std::move(label);
    s.target_ = OperationExecution{payload.name, mode};
    s.fixed_ = std::move(payload);
    return s;
}

ActionSpec ActionSpec::operation_with(std::string id, std::string label, std::string kind,
                                      operation::ExecutionMode mode, PayloadBuilder builder) {
    ActionSpec s;
    s.id = std::move(id);
    s.label = std::move(label);
    s.target_ = OperationExecution{std::move(kind), mode};
    s.builder_ = std::move(builder);
    return s;
}

ActionSpec& ActionSpec::destructive(bool on) {
    destructive_ = on;
    return *this;
}

ActionSpec& ActionSpec::parameter(std::string param_label, std::string second_text) {
    parameter_ = ActionParameter{"value", std::move(param_label), std::move(second_text)};
    return *this;
}

ActionSpec& ActionSpec::disabled(std::string code, std::string message) {
    disabled_ = DisabledReason{std::move(code), std::move(message)};
    return *this;
}

ActionSpec& ActionSpec::execution(Execution value) {
    execution_ = value;
    return *this;
}

Outcome<action::EncodedAction> ActionSpec::payload_for(const params::ActionArgs& args) const {
    const std::string& expected = std::holds_alternative<TypedExecution>(target_)
                                      ? std::get<TypedExecution>(target_).name
                                      : std::get<OperationExecution>(target_).kind;
    // A fixed payload ignores the arguments and is copied, so the same spec can be invoked again.
    if (fixed_)
        return enforce_operation_type(*fixed_, expected);
    if (!builder_)
        return Error{"action \"" + id + "\" has no payload"};
    auto built = builder_(args);
    // The builder's own error goes to the caller unchanged.
    if (!built)
        return built;
    return enforce_operation_type(std::move(built).value(), expected);
}

// Returns the first match when ids repeat, and null when none matches. The pointer refers into
// `actions`, so changing that vector can invalidate it.
const ActionSpec* ResourceDescription::find_action(std::string_view action_id) const {
    for (const auto& a : actions) {
        if (a.id == action_id)
            return &a;
    }
    return nullptr;
}

Outcome<action::EncodedAction> enforce_operation_type(action::EncodedAction encoded,
                                                      std::string_view kind) {
    if (encoded.name != kind) {
        return Error{"payload of kind \"" + encoded.name + "\" where \"" + std::string(kind) +
                     "\" was expected"};
    }
    return encoded;
}

}  // namespace velm_actions::resource
