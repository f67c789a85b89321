#include "ui/services/automation_commands.h"

#include "ui/automation.h"
#include "ui/host.h"
#include "ui/search/search_provider.h"
#include "ui/services/action_run.h"
#include "ui/services/portal.h"
#include "ui/widget.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

namespace velm_ui::services {
namespace {

using automation::CommandOutcome;
using velm_actions::operation::OperationAnswer;
using json = nlohmann::ordered_json;

// The timeout message in finish spells out the same 60 s, so the two have to change together.
constexpr auto k_operation_timeout = std::chrono::seconds(60);

// Polls until the run finishes, letting the window process events and frames in between.
CommandOutcome finish(host::Host& host, ActionRun run) {
    // A steady clock keeps the limit independent of changes to the system time.
    auto deadline = std::chrono::steady_clock::now() + k_operation_timeout;
    while (!run.finished()) {
        host.process_events();
        // The returned answer can be dropped, because a final one is also kept in the run, where
        // finished() and answer() find it.
        run.poll(host);
        if (run.finished())
            break;
        // Reached only when the last poll left the run unfinished, so an operation that ends just
        // past the limit still counts as ended. Giving up stops the waiting only: no cancel is
        // sent, and the operation may go on.
        if (std::chrono::steady_clock::now() > deadline) {
            return CommandOutcome::failure("the operation is still running after 60 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    host.request_frame();
    // Success means that the run ended, not that the action worked: a disabled or failed action
    // also arrives here, and its answer travels in the text.
    return CommandOutcome::success(run.answer().to_text());
}

CommandOutcome write_json(const std::string& path, const json& value) {
    // An existing file is emptied on opening, so a shorter listing leaves no tail of an earlier
    // one behind it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return CommandOutcome::failure("cannot write " + path);
    out << value.dump(2) << "\n";
    if (!out)
        return CommandOutcome::failure("cannot write " + path);
    return CommandOutcome::success("wrote " + path);
}

json action_json(const velm_actions::resource::ActionSpec& a) {
    json j;
    j["id"] = a.id;
    j["label"] = a.label;
    j["destructive"] = a.is_destructive();
    if (const auto& p = a.param()) {
        j["parameter"] = {{"name", p->name}, {"label", p->label}, {"second_text", p->second_text}};
    } else {
        // Missing parts are written as null rather than left out, so each action object has the
        // same keys.
        j["parameter"] = nullptr;
    }
    if (const auto& d = a.disabled_reason()) {
        j["disabled"] = {{"code", d->code}, {"message", d->message}};
    } else {
        j["disabled"] = nullptr;
    }
    return j;
}

CommandOutcome operation_command(host::Host& host, const std::vector<std::string>& args) {
    if (args.size() != 2)
        return CommandOutcome::failure("usage: operation MODE PAYLOAD");
    // Stays -1 when the text is not a number or does not fit an int, so the range test below
    // answers for "abc" as well as for "300".
    int mode = -1;
    try {
        mode = std::stoi(args[0]);
    } catch (const std::exception&) {
    }
    if (mode < 0 || mode > 255)
        return CommandOutcome::failure("MODE must be 0 to 255");
    auto* ops = operations_of(host);
    if (!ops)
        return CommandOutcome::failure("the window accepts no operations");
    auto kinds = ops->accepted_kinds();
    if (kinds.empty())
        return CommandOutcome::failure("the window accepts no operation kind");
    // The command names no kind, so the first one the root accepts is used. Wrapping the request
    // in a temporary ActionSpec lets it take the same ActionRun path as invoke.
    auto action = velm_actions::resource::ActionSpec::operation(
        "automation", "Automation", {kinds.front(), args[1]},
        static_cast<velm_actions::operation::ExecutionMode>(mode));
    return finish(host, ActionRun::start(host, action, {}));
}

CommandOutcome invoke_command(host::Host& host, const std::vector<std::string>& args) {
    if (args.size() < 2 || args.size() > 3) {
        return CommandOutcome::failure("usage: invoke RESOURCE ACTION [ARG]");
    }
    auto* resources = resources_of(host);
    if (!resources)
        return CommandOutcome::failure("the window offers no resources");
    auto resource = resources->lookup_resource(args[0]);
    if (!resource)
        return CommandOutcome::failure("no resource \"" + args[0] + "\"");
    const auto* action = resource->find_action(args[1]);
    if (!action) {
        return CommandOutcome::failure("resource \"" + args[0] + "\" has no action \"" + args[1] +
                                       "\"");
    }
    velm_actions::params::ActionArgs call_args;
    // The argument is stored under "value", the name the palette also uses. Without ARG the set
    // stays empty, and payload_for decides in ActionRun::start whether the action can do without
    // it.
    if (args.size() == 3)
        call_args.set_text("value", args[2]);
    return finish(host, ActionRun::start(host, *action, call_args));
}

CommandOutcome resources_command(host::Host& host, const std::vector<std::string>& args) {
    if (args.size() != 1)
        return CommandOutcome::failure("usage: resources PATH");
    auto* resources = resources_of(host);
    // Without a resource interface this stays an empty array and is still written; that case is
    // not a failure here.
    json list = json::array();
    if (resources) {
        // Several search documents can name the same resource, so the identifier decides whether
        // it is listed already. The root's own resources are added first and therefore win over a
        // provider's description with the same identifier.
        std::set<std::string> seen;
        auto add = [&](const velm_actions::resource::ResourceDescription& r) {
            if (!seen.insert(r.identifier).second)
                return;
            json actions = json::array();
            for (const auto& a : r.actions)
                actions.push_back(action_json(a));
            list.push_back({{"id", r.identifier},
                            {"type", r.type},
                            {"title", r.title},
                            {"actions", std::move(actions)}});
        };
        for (const auto& r : resources->resources(velm_actions::resource::ResourceListing::Own)) {
            add(r);
        }
        // Published resources are reached through their search documents: an empty query lists
        // every document, and each names its resource by its action address.
        for (const auto& provider : resources->search_providers()) {
            if (!provider)
                continue;
            // One page is read per provider, with a limit of 1 << 20 = 1048576 results, instead of
            // following cursors.
            for (const auto& result : provider->query_page("", std::nullopt, 1u << 20).results) {
                auto address = result.action_address();
                if (!address)
                    continue;
                if (auto r = provider->resolve(*address))
                    add(*r);
            }
        }
    }
    return write_json(args[0], list);
}

CommandOutcome search_command(host::Host& host, const std::vector<std::string>& args) {
    if (args.size() != 2)
        return CommandOutcome::failure("usage: search TEXT PATH");
    auto* resources = resources_of(host);
    json list = json::array();
    if (resources) {
        for (const auto& provider : resources->search_providers()) {
            if (!provider)
                continue;
            for (const auto& r : provider->search(args[0])) {
                auto address = r.action_address();
                // A hit whose address does not decode is still listed, with null ids, whereas
                // resources_command passes over it because it leads to no resource.
                list.push_back(
                    {{"title", r.title},
                     {"subtitle", r.subtitle ? json(*r.subtitle) : json(nullptr)},
                     {"category", r.category},
                     {"resource_id", address ? json(address->resource_id) : json(nullptr)},
                     {"action_id", address ? json(address->action_id) : json(nullptr)}});
            }
        }
    }
    return write_json(args[1], list);
}

CommandOutcome scripted_answer(portal::PickMode mode, const std::string& command,
                               const std::vector<std::string>& args) {
    if (args.size() != 1)
        return CommandOutcome::failure("usage: " + command + " PATH|cancel|closed|error:TEXT");
    const std::string& a = args[0];
    portal::PickAnswer answer;
    if (a == "cancel") {
        answer = portal::PickAnswer::cancelled();
    } else if (a == "closed") {
        answer = portal::PickAnswer::closed();
    } else if (a.rfind("error:", 0) == 0) {
        answer = portal::PickAnswer::error(a.substr(6));
    } else {
        answer = portal::PickAnswer::path(a);
    }
    portal::push_scripted_answer(answer, mode);
    return CommandOutcome::success(command + " " + a);
}

CommandOutcome save_answer_command(host::Host&, const std::vector<std::string>& args) {
    return scripted_answer(portal::PickMode::Save, "save-answer", args);
}

CommandOutcome open_answer_command(host::Host&, const std::vector<std::string>& args) {
    return scripted_answer(portal::PickMode::Open, "open-answer", args);
}

}  // namespace

void register_automation_commands() {
    automation::register_command("operation", operation_command);
    automation::register_command("invoke", invoke_command);
    automation::register_command("resources", resources_command);
    automation::register_command("search", search_command);
    automation::register_command("save-answer", save_answer_command);
    automation::register_command("open-answer", open_answer_command);
}

}  // namespace velm_ui::services
