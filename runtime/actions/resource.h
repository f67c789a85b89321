// Resources and their actions: what the root widget offers to the runtime's search and command
// surfaces. A resource is a titled thing with an identifier; each of its actions is either a typed
// action (decoded by the registry and applied to the workspace document through the action host)
// or an operation (handed to the root's operation interface with an execution mode).
#pragma once

#include "actions/action.h"
#include "actions/operation.h"
#include "actions/outcome.h"
#include "actions/params.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velm_ui::search::provider {
class SearchProvider;
}

namespace velm_actions::resource {

// The one text argument an action may ask for. Its name is always "value"; `second_text` is shown
// under the label as an example or the current value ("SELECT …", a connection's name).
struct ActionParameter {
    std::string name = "value";
    std::string label;
    std::string second_text;

    bool operator==(const ActionParameter&) const = default;
};

struct DisabledReason {
    std::string code;
    std::string message;

    bool operator==(const DisabledReason&) const = default;
};

// How the search surface behaves once the action has run. Without a value it shows the outcome
// and stays open; `RevealWindow` closes it after success so the window shows the result.
enum class Execution { ShowOutcome, RevealWindow };

struct TypedExecution {
    std::string name;  // registry name of the decoder
};
struct OperationExecution {
    std::string kind;
    operation::ExecutionMode mode = operation::k_mode_tracked;
};

// Builds the payload when the action is invoked. For a typed action the result's name must be the
// action's name; for an operation, its kind (see enforce_operation_type).
using PayloadBuilder =
    std::function<Outcome<action::EncodedAction>(const params::ActionArgs& args)>;

class ActionSpec {
  public:
    // A typed action with a payload fixed now.
    static ActionSpec typed(std::string id, std::string label, action::EncodedAction payload);
    // A typed action whose payload is built at invocation from the arguments.
    static ActionSpec typed_with(std::string id, std::string label, std::string name,
                                 PayloadBuilder builder);
    // An operation of `payload.name` as kind, with a fixed payload.
    static ActionSpec operation(std::string id, std::string label, action::EncodedAction payload,
                                operation::ExecutionMode mode);
    static ActionSpec operation_with(std::string id, std::string label, std::string kind,
                                     operation::ExecutionMode mode, PayloadBuilder builder);

    ActionSpec& destructive(bool on = true);
    ActionSpec& parameter(std::string label, std::string second_text);
    ActionSpec& disabled(std::string code, std::string message);
    ActionSpec& execution(Execution value);

    std::string id;
    std::string label;

    bool is_destructive() const { return destructive_; }
    const std::optional<ActionParameter>& param() const { return parameter_; }
    const std::optional<DisabledReason>& disabled_reason() const { return disabled_; }
    std::optional<Execution> execution_value() const { return execution_; }
    bool is_typed() const { return std::holds_alternative<TypedExecution>(target_); }
    const std::variant<TypedExecution, OperationExecution>& target() const { return target_; }
    bool has_builder() const { return static_cast<bool>(builder_); }

    // The payload to run: the fixed one, or the builder's result for these arguments, checked
    // against the action's name or operation kind.
    Outcome<action::EncodedAction> payload_for(const params::ActionArgs& args) const;

  private:
    ActionSpec() = default;

    std::variant<TypedExecution, OperationExecution> target_;
    std::optional<action::EncodedAction> fixed_;
    PayloadBuilder builder_;
    bool destructive_ = false;
    std::optional<ActionParameter> parameter_;
    std::optional<DisabledReason> disabled_;
    std::optional<Execution> execution_;
};

struct ResourceDescription {
    std::string identifier;
    std::string type;
    std::string title;
    std::vector<ActionSpec> actions;
    // Optional presentation fields; left empty by resources that have nothing to say.
    std::optional<std::string> subtitle;
    std::optional<std::string> icon;
    std::vector<std::string> keywords;

    const ActionSpec* find_action(std::string_view action_id) const;
};

// Checks that an encoded operation payload carries the expected kind; the payload passes through
// unchanged, a mismatch is an error naming both kinds.
Outcome<action::EncodedAction> enforce_operation_type(action::EncodedAction encoded,
                                                      std::string_view kind);

// Which listing the runtime asks for: the application's own resources, or those it shows in the
// presence context (what collaborators are looking at).
enum class ResourceListing { Own, Presence };

// Implemented by a root widget that offers resources. `resources` and `lookup_resource` are called
// on the interface thread; the search providers may be queried from any thread.
class ResourceInterface {
  public:
    // The name under which a widget answers query_interface for this interface.
    static constexpr std::string_view k_interface_name = "velm_actions.resource";
    virtual ~ResourceInterface() = default;

    virtual std::vector<ResourceDescription> resources(ResourceListing listing) = 0;
    virtual std::optional<ResourceDescription> lookup_resource(std::string_view identifier) = 0;
    virtual std::vector<std::shared_ptr<velm_ui::search::provider::SearchProvider>>
    search_providers() = 0;
};

}  // namespace velm_actions::resource
