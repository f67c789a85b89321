/*
 * Turns stored actions into changes on a document. An encoded action's name selects a decoder, the
 * decoder builds an action object from the payload, and that object is applied to the document.
 * Failures along the way come back as error values, and when decoding fails the document isn't
 * touched.
 */
#include "actions/registry.h"

#include "actions/executor.h"
#include "actions/json_payload.h"

namespace velm_actions::action {

Status ApplicableAction::apply_with_context(velm_crdt::Document& doc,
                                            const context::ActionContext& context) {
    (void)context;
    return apply(doc);
}

namespace {

class FunctionAction final : public ApplicableAction {
  public:
    // Wraps a plain function as an action, so a decoder can return a lambda without declaring a
    // class. Whatever the function captures must stay valid until the action is applied.
    explicit FunctionAction(std::function<Status(velm_crdt::Document&)> f) : f_(std::move(f)) {}
    Status apply(velm_crdt::Document& doc) override { return f_(doc); }

  private:
    std::function<Status(velm_crdt::Document&)> f_;
};

}  // namespace

std::unique_ptr<ApplicableAction> make_applicable(std::function<Status(velm_crdt::Document&)> f) {
    return std::make_unique<FunctionAction>(std::move(f));
}

void Registry::register_decoder(std::string name, Decoder decoder) {
    // Registering a name again replaces its decoder.
    decoders_.insert_or_assign(std::move(name), std::move(decoder));
}

bool Registry::contains(std::string_view name) const {
    return decoders_.find(name) != decoders_.end();
}

std::vector<std::string> Registry::names() const {
    std::vector<std::string> out;
    for (const auto& [name, decoder] : decoders_)
        out.push_back(name);
    return out;
}

Decoded Registry::decode(const EncodedAction& action) const {
    auto it = decoders_.find(action.name);
    // An empty decoder is treated as an unknown name, since calling an empty std::function would
    // throw.
    if (it == decoders_.end() || !it->second) {
        return Error{"no action decoder is registered for \"" + action.name + "\""};
    }
    Decoded decoded = it->second(action.payload);
    // A success that holds a null pointer is turned into an error here, so the dispatch functions
    // can dereference the action without a check of their own.
    if (decoded.ok() && !decoded.value()) {
        return Error{"the decoder for \"" + action.name + "\" returned no action"};
    }
    return decoded;
}

Outcome<nlohmann::ordered_json> parse_json_payload(std::string_view payload) {
    // The reader's exception stays inside this function; callers get its message as a value.
    try {
        // The ordered form keeps object keys in the order in which the payload has them. An empty
        // payload isn't valid JSON and comes back as an error.
        return nlohmann::ordered_json::parse(payload.begin(), payload.end());
    } catch (const nlohmann::json::exception& e) {
        return Error{e.what()};
    }
}

}  // namespace velm_actions::action

namespace velm_actions::executor {

Status dispatch_by(const action::Registry& registry, const action::EncodedAction& action,
                   velm_crdt::Document& doc) {
    auto decoded = registry.decode(action);
    if (!decoded)
        return Error{decoded.error()};
    return decoded.value()->apply(doc);
}

Status dispatch_by_with_context(const action::Registry& registry,
                                const action::EncodedAction& action,
                                const context::ActionContext& context, velm_crdt::Document& doc) {
    auto decoded = registry.decode(action);
    if (!decoded)
        return Error{decoded.error()};
    // Differs from dispatch_by only in passing the context on; for an action that keeps the
    // default method, both do the same.
    return decoded.value()->apply_with_context(doc, context);
}

}  // namespace velm_actions::executor
