// The command palette and the service automation commands, driven by scripts against a test root
// exactly as VELM_SCRIPT drives an application.
#include "palette_root.h"

#include "actions/registry.h"
#include "ui/persist.h"
#include "ui/app.h"
#include "ui/automation.h"
#include "ui/host.h"
#include "ui/launch.h"
#include "ui/services/portal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <thread>

namespace velm_ui {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Each test writes a script, runs a whole application in this process and then checks the printed
// output, the dumped JSON files and the state copied from the root widget. The copy is needed
// because the root belongs to the application and cannot be read after the run.
class ServicesScript : public ::testing::Test {
  protected:
    fs::path dir;
    // Filled by the "inspect" command, as is doc_name. A script has to end with it, or both stay
    // empty.
    std::vector<std::string> log;
    std::string doc_name;

    void SetUp() override {
        // Process id and test name keep tests that run side by side out of each other's files.
        dir = fs::temp_directory_path() /
              ("velm_services_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        // The state and workspace variables set next point into this folder, so an application
        // started by run keeps its files away from the user's own.
        fs::create_directories(dir);
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        ::setenv("VELM_WORKSPACE", (dir / "workspace").c_str(), 1);
        automation::register_command("inspect", [this](host::Host& h, const auto&) {
            // The cast is unchecked and holds because run always installs a PaletteRoot as the
            // root view.
            auto* r = static_cast<test::PaletteRoot*>(h.root());
            log = r->log;
            doc_name = r->doc_name;
            return automation::CommandOutcome::success("inspected");
        });
        // Sends a save request as an application would and prints its answer.
        automation::register_command("pick", [](host::Host& h, const auto&) {
            auto receiver = portal::PickRequest::save("Save", "Save", "x.csv")
                                .thread_name("velm-test-save")
                                .send();
            // Up to 5000 rounds with a sleep of at least one millisecond each, so a missing answer
            // fails the script after five seconds or more instead of hanging it.
            for (int i = 0; i < 5000; ++i) {
                auto a = receiver.poll();
                switch (a.kind) {
                    case portal::PickAnswerKind::Pending:
                        // Leaves the switch but not the loop, so the events are processed before
                        // the next poll.
                        break;
                    case portal::PickAnswerKind::Path:
                        return automation::CommandOutcome::success("path " + a.text);
                    case portal::PickAnswerKind::Cancelled:
                        // Cancelled, error and closed are reported as successful commands as well:
                        // the script has to go on, and the test tells them apart by the printed
                        // word.
                        return automation::CommandOutcome::success("cancelled");
                    case portal::PickAnswerKind::Error:
                        return automation::CommandOutcome::success("error " + a.text);
                    case portal::PickAnswerKind::Closed:
                        return automation::CommandOutcome::success("closed");
                }
                // This command does not return to the host until it has an answer, so it has to
                // keep the host's events moving itself.
                h.process_events();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return automation::CommandOutcome::failure("no answer");
        });
    }
    void TearDown() override {
        ::unsetenv("VELM_SCRIPT");
        ::unsetenv("VELM_WORKSPACE");
        fs::remove_all(dir);
    }

    // Scripts name their output files "@/name", "@" standing for the test's folder.
    std::string expand(std::string script) const {
        // Just the "@" is replaced and the slash stays: with the folder /tmp/t, "@/open.json"
        // becomes "/tmp/t/open.json". The search resumes after the inserted path, so a "@/" inside
        // the folder name is not expanded again.
        for (auto at = script.find("@/"); at != std::string::npos; at = script.find("@/", at)) {
            script.replace(at, 1, dir.string());
            at += dir.string().size();
        }
        return script;
    }

    json read(const std::string& name) const {
        std::ifstream in(dir / name);
        // Parsing throws if the file is absent or incomplete, so a dump the script failed to write
        // fails the test here.
        return json::parse(in);
    }

    int run(const std::string& script, std::string& out, std::string& err) {
        fs::path p = dir / "script.txt";
        // The temporary stream is closed at the end of this statement, which puts the script on
        // disk before the application reads it.
        std::ofstream(p) << script;
        ::setenv("VELM_SCRIPT", p.c_str(), 1);
        launch::Descriptor d;
        d.application_id = "org.velm.services-test";
        d.root_view = [](const launch::LaunchArgs&) {
            return std::make_unique<test::PaletteRoot>();
        };
        d.setup = [](app::App& app) {
            app.set_window_title("Services test");
            // "test.action" payloads are the new name, written under "name".
            app.action_registry_mut().register_decoder(
                "test.action", [](std::string_view payload) -> velm_actions::action::Decoded {
                    // Copied out of the view because the action is applied later, when the
                    // payload's storage may be gone.
                    std::string name(payload);
                    return velm_actions::action::make_applicable(
                        [name](velm_crdt::Document& doc) -> velm_actions::Status {
                            auto s =
                                doc.put(velm_crdt::k_root, "name", velm_crdt::Value::string(name));
                            if (!s)
                                return velm_actions::Error{s.error()};
                            return velm_actions::Done{};
                        });
                });
        };
        d.default_size = [] { return launch::WindowSize{600, 400}; };
        d.persistence = persist::open;
        // The argument vector needs writable characters, so the name is an array and not a
        // literal. The closing null follows the convention for main and is not counted in the 1
        // passed below.
        char arg0[] = "palette_test";
        char* argv[] = {arg0, nullptr};
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = launch::run(std::move(d), 1, argv);
        // Both captures are ended whatever the status, so a failing run can still show its output
        // in the assertion message.
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        return status;
    }
};

// The node with this identifier anywhere in an a11y dump, or null.
const json* find_id(const json& node, const std::string& id) {
    // Searches depth first and returns the parent before its children. The result points into the
    // tree passed in, so that tree must outlive it; a temporary tree is good until the end of the
    // full expression.
    if (node.contains("id") && node["id"] == id)
        return &node;
    if (node.contains("children")) {
        for (const auto& c : node["children"]) {
            if (const json* f = find_id(c, id))
                return f;
        }
    }
    return nullptr;
}

// Labels come back in display order. A tree without the palette list gives an empty vector, so a
// comparison fails with a readable difference.
std::vector<std::string> item_labels(const json& tree) {
    std::vector<std::string> out;
    const json* list = find_id(tree, "velm.palette.list");
    if (!list)
        return out;
    for (const auto& c : (*list)["children"])
        out.push_back(c["label"]);
    return out;
}

bool has_state(const json& node, const std::string& state) {
    // A node without a list of states counts as not having the state.
    if (!node.contains("states"))
        return false;
    for (const auto& s : node["states"]) {
        if (s == state)
            return true;
    }
    return false;
}

TEST_F(ServicesScript, AutomationCommandsAnswerAsTheOperationInterfaceDoes) {
    std::string out, err;
    // The number after "operation" is the execution mode: 2 runs at once, 0 is declined and 1 is
    // tracked until it finishes. Each "save-answer" line sets up the reply for the "pick" after
    // it, so the pairs must stay together.
    int status = run(expand(R"(operation 2 "\"hello\""
operation 0 "\"hello\""
operation 1 "\"job\""
operation 1 "\"fail-now\""
operation 1 "\"wipe\""
invoke res:greet rename Grace
invoke res:greet broken
invoke res:job run
resources @/resources.json
search greeting @/search.json
save-answer /tmp/velm-out.csv
pick
save-answer cancel
pick
save-answer "error:no portal here"
pick
save-answer closed
pick
inspect
)"),
                     out, err);
    ASSERT_EQ(status, 0) << out << err;
    // Searching for one joined string checks the order of the eight answers and that nothing is
    // printed between them. The two "failed test.failed" lines come from the same job, once
    // started directly and once through its resource.
    EXPECT_NE(out.find("completed\n"
                       "declined\n"
                       "failed test.failed: job failed\n"
                       "failed: cannot start\n"
                       "completed\n"
                       "completed\n"
                       "failed not_ready: Not ready yet\n"
                       "failed test.failed: job failed\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("path /tmp/velm-out.csv\n"), std::string::npos) << out;
    EXPECT_NE(out.find("cancelled\n"), std::string::npos) << out;
    EXPECT_NE(out.find("error no portal here\n"), std::string::npos) << out;
    EXPECT_NE(out.find("closed\n"), std::string::npos) << out;
    // The name passes through the whole chain: the payload is decoded, written under "name",
    // copied by sync_document and read by "inspect".
    EXPECT_EQ(doc_name, "Grace");

    json resources = read("resources.json");
    ASSERT_EQ(resources.size(), 2u);
    EXPECT_EQ(resources[0]["id"], "res:greet");
    // "Ada" is the second argument given to parameter() for the rename action.
    EXPECT_EQ(resources[0]["actions"][1]["parameter"]["second_text"], "Ada");
    EXPECT_EQ(resources[0]["actions"][2]["destructive"], true);
    EXPECT_EQ(resources[0]["actions"][3]["disabled"]["code"], "not_ready");
    EXPECT_EQ(resources[1]["title"], "Long job");

    json search = read("search.json");
    ASSERT_EQ(search.size(), 1u);
    EXPECT_EQ(search[0]["title"], "Greeting");
    EXPECT_EQ(search[0]["resource_id"], "res:greet");
    // The greeting's first action is the one a search result carries.
    EXPECT_EQ(search[0]["action_id"], "hello");
    EXPECT_EQ(search[0]["category"], "Test");
}

TEST_F(ServicesScript, PaletteIsDrivenByTheKeyboardAlone) {
    std::string out, err;
    // Enter on the greeting opens its actions at index 0. Two Downs reach "Wipe" at 2, where one
    // Enter asks and the next confirms. Back in the list, Down lands on the disabled "Broken" at
    // 3, and two Ups reach "Rename" at 1. Later, five Backspaces erase the five letters of "greet"
    // before "job" is typed. The slow job gets a fixed sleep because it would not become idle by
    // itself; Escape then cancels it.
    const std::string s = expand(R"(size 600 400
key k ctrl
a11y @/open.json
type greet
a11y @/typed.json
key Enter
a11y @/actions.json
key Down
key Down
key Enter
a11y @/confirm.json
key Enter
wait-idle 5000
a11y @/wiped.json
key Backspace
# the disabled action is shown but not run
key Down
key Enter
key Up
key Up
key Enter
a11y @/parameter.json
type Grace
key Enter
wait-idle 5000
a11y @/renamed.json
key Escape
key Escape
key Backspace
key Backspace
key Backspace
key Backspace
key Backspace
type job
key Enter
key Enter
wait-idle 5000
a11y @/failed.json
key Escape
key Down
key Enter
sleep 30
a11y @/running.json
key Escape
wait-idle 5000
a11y @/cancelled.json
key Enter
a11y @/closed.json
inspect
)");
    int status = run(s, out, err);
    ASSERT_EQ(status, 0) << out << err;

    json open = read("open.json");
    ASSERT_NE(find_id(open, "velm.palette"), nullptr);
    EXPECT_EQ((*find_id(open, "velm.palette"))["label"], "Command palette");
    // With nothing typed yet, both resources are offered.
    EXPECT_EQ(item_labels(open), (std::vector<std::string>{"Greeting", "Long job"}));
    json typed = read("typed.json");
    EXPECT_EQ((*find_id(typed, "velm.palette.field"))["value"], "greet");
    EXPECT_EQ(item_labels(typed), std::vector<std::string>{"Greeting"});

    json actions = read("actions.json");
    EXPECT_EQ(item_labels(actions),
              (std::vector<std::string>{"Say hello", "Rename", "Wipe (destructive)", "Broken"}));
    // The number in an item's identifier is its position counted from 0, so item 3 is "Broken",
    // the fourth label above.
    EXPECT_TRUE(has_state(*find_id(actions, "velm.palette.item:0"), "selected"));
    EXPECT_TRUE(has_state(*find_id(actions, "velm.palette.item:3"), "disabled"));
    EXPECT_EQ((*find_id(actions, "velm.palette.item:3"))["description"],
              "Unavailable: Not ready yet");

    EXPECT_EQ((*find_id(read("confirm.json"), "velm.palette.status"))["label"],
              "Wipe cannot be undone. Press Enter to confirm.");
    EXPECT_EQ((*find_id(read("wiped.json"), "velm.palette.status"))["label"], "Wipe: done");
    json parameter = read("parameter.json");
    // The field's label joins both texts given to parameter(), "New name" and "Ada".
    EXPECT_EQ((*find_id(parameter, "velm.palette.field"))["label"], "New name — Ada");
    EXPECT_EQ((*find_id(read("renamed.json"), "velm.palette.status"))["label"], "Rename: done");
    // The user sees the message alone; the code "test.failed" does not appear in the status.
    EXPECT_EQ((*find_id(read("failed.json"), "velm.palette.status"))["label"], "job failed");
    json running = read("running.json");
    EXPECT_TRUE(has_state(*find_id(running, "velm.palette"), "busy"));
    EXPECT_EQ((*find_id(read("cancelled.json"), "velm.palette.status"))["label"],
              "Cancelled the job");
    // A null result is the success case: the last Enter closed the palette, so its node has left
    // the tree.
    EXPECT_EQ(find_id(read("closed.json"), "velm.palette"), nullptr);

    EXPECT_EQ(doc_name, "Grace");
    // The exact list also shows what did not arrive: no entry for "Broken", which was stopped
    // before start, and none for "Rename", which goes through the action registry. A single "wipe"
    // entry confirms that the first Enter asked without running anything.
    EXPECT_EQ(log, (std::vector<std::string>{"start 1 \"wipe\"", "start 1 \"job\"",
                                             "start 1 \"slow\"", "cancel \"slow\""}));
}

}  // namespace
}  // namespace velm_ui
