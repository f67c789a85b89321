// Launch: the descriptor an application fills in main() and run_or_exit, which owns the process
// from then on (Qt application, one window, workspace document, event loop, exit).
//
// Runtime-defined descriptor members: `constant` answers the descriptor interface version (1);
// `options` are four bytes: [0] remember the window size per application id, [1] start
// maximised, [2] expose the accessibility tree, [3] accept VELM_SCRIPT automation. Missing bytes
// count as 1, 0, 1, 1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/document_store.h"
#include "ui/wake.h"

namespace velm_ui::widget {
class Widget;
}
namespace velm_ui::app {
class App;
}

namespace velm_ui::launch {

struct LaunchArgs {
    std::vector<std::string> argv;           // the whole command line
    std::vector<std::string> present_flags;  // recognised flags found on it, in descriptor order
    std::optional<std::uint32_t> width;      // the width the window opens with
    std::optional<std::uint32_t> height;
    host::WakeHandle wake;  // wakes the window from any thread (see wake.h)

    bool has(std::string_view flag) const;
};

struct WindowSize {
    std::uint32_t width = 1280;
    std::uint32_t height = 800;
};

// Where the persistence hook opens the document: VELM_WORKSPACE, else
// $XDG_DATA_HOME/<application id>/workspace (~/.local/share when XDG_DATA_HOME is unset).
struct PersistRequest {
    std::string application_id;
    std::filesystem::path folder;
};

using RootPtr = std::unique_ptr<widget::Widget>;
// Opens (creating when missing) the workspace document; nullptr with `error` set on failure.
using PersistenceHook =
    std::function<std::unique_ptr<DocumentStore>(const PersistRequest&, std::string& error)>;

struct Descriptor {
    std::string application_id;
    std::vector<std::string> flags;  // recognised launch flags
    std::function<RootPtr()> fresh_root;
    std::function<RootPtr(const LaunchArgs&)> root_view;
    std::function<void(app::App&)> setup;
    std::function<WindowSize()> default_size;
    std::function<int()> constant;
    PersistenceHook persistence;  // optional: without it the window has no document
    std::vector<std::uint8_t> options;
};

// Runs the application and exits the process: 0 after the window closed (or the automation
// script ended), 1 with a message on standard error when anything failed.
[[noreturn]] void run_or_exit(Descriptor descriptor, int argc, char** argv);

// The same without exiting: returns the exit status. For tests and benchmarks.
int run(Descriptor descriptor, int argc, char** argv);

// The launch arguments for a command line (flags looked up in the descriptor's list, width from
// the remembered size of the application, else the default size hook).
LaunchArgs make_launch_args(const Descriptor& descriptor, int argc, char** argv);

// The folder of remembered window sizes: $XDG_STATE_HOME/<application id> (~/.local/state).
std::filesystem::path state_folder(std::string_view application_id);
std::filesystem::path workspace_folder(std::string_view application_id);

}  // namespace velm_ui::launch
