// The action registry: decoders by name that turn an encoded action's payload back into an
// action that can be applied to the workspace document. The application registers its decoders
// once at setup; the runtime decodes with them for actions dispatched locally and for actions
// received from collaborators.
#pragma once

#include "actions/action.h"
#include "actions/context.h"
#include "actions/outcome.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velm_crdt {
class Document;
}

namespace velm_actions::action {

// A decoded action. It writes into the document's open transaction; the caller commits.
class ApplicableAction {
  public:
    virtual ~ApplicableAction() = default;
    virtual Status apply(velm_crdt::Document& doc) = 0;
    // Default: apply without looking at the context.
    virtual Status apply_with_context(velm_crdt::Document& doc,
                                      const context::ActionContext& context);
};

// An applicable action from a function, for decoders that need no class of their own.
std::unique_ptr<ApplicableAction> make_applicable(std::function<Status(velm_crdt::Document&)> f);

using Decoded = Outcome<std::unique_ptr<ApplicableAction>>;
using Decoder = std::function<Decoded(std::string_view payload)>;

class Registry {
  public:
    // Registers or replaces the decoder for `name`.
    void register_decoder(std::string name, Decoder decoder);
    bool contains(std::string_view name) const;
    std::vector<std::string> names() const;  // sorted

    // The decoder's answer, or an error naming an unregistered action.
    Decoded decode(const EncodedAction& action) const;

  private:
    std::map<std::string, Decoder, std::less<>> decoders_;
};

}  // namespace velm_actions::action
