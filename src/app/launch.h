// The launch modes: which root view the launch flags and environment variables ask for, and the
// descriptor hooks main() hands to the runtime.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/app.h"
#include "ui/launch.h"
#include "ui/wake.h"

namespace db_client::app {

class DbClientApp;

inline constexpr std::string_view k_application_id = "app.velm.db-client";
inline constexpr std::string_view k_window_title = "Database Client";
inline constexpr std::uint32_t k_default_width = 1280;
inline constexpr std::uint32_t k_default_height = 800;
// The navigator is open at start from this launch width on.
inline constexpr std::uint32_t k_navigator_breakpoint = 820;

// First present wins, in this order.
inline constexpr std::array<std::string_view, 4> k_launch_flags = {"--empty", "--status",
                                                                   "--connect", "--confirm"};

inline constexpr std::string_view k_preset_error =
    "Connection refused \u2014 retry when the server is reachable";
inline constexpr std::string_view k_preset_confirm = "DELETE FROM tracks";
inline constexpr std::string_view k_confirm_flag_statement = "DROP TABLE albums;";

enum class LaunchMode { Default, Empty, Status, Connect, Confirm };

LaunchMode launch_mode(const velm_ui::launch::LaunchArgs& args);

// The preset variables; each is set when present with a valid UTF-8 value, empty included.
struct LaunchEnvironment {
    std::optional<std::string> table;    // DB_CLIENT_TABLE
    std::optional<std::string> tab;      // DB_CLIENT_TAB
    std::optional<std::string> modal;    // DB_CLIENT_MODAL
    std::optional<std::string> error;    // DB_CLIENT_ERROR
    std::optional<std::string> confirm;  // DB_CLIENT_CONFIRM

    static LaunchEnvironment from_process();
};

bool valid_utf8(std::string_view text);

// The root for these arguments and variables (the variables are ignored for "--empty").
std::unique_ptr<DbClientApp> build_root(const velm_ui::launch::LaunchArgs& args,
                                        const LaunchEnvironment& env);
// The sample workspace with the variables and the mode's own change applied; every worker reply
// requested so far has been applied when it returns.
std::unique_ptr<DbClientApp> build_default_workspace(LaunchMode mode, const LaunchEnvironment& env,
                                                     const velm_ui::host::WakeHandle& wake);
// No connections, no requests; the document fills it at the first synchronisation.
std::unique_ptr<DbClientApp> build_empty_workspace(const velm_ui::host::WakeHandle& wake);

// Descriptor hooks.
velm_ui::launch::RootPtr root_view(const velm_ui::launch::LaunchArgs& args);
velm_ui::launch::RootPtr fresh_root();
void setup(velm_ui::app::App& app);

}  // namespace db_client::app
