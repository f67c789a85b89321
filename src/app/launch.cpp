#include "app/launch.h"

#include <cstdlib>
#include <utility>

#include "app/db_client_app.h"
#include "doc/db_action_codec.h"
#include "engines/sample.h"
#include "engines/session.h"
#include "sync/install.h"

namespace db_client::app {

namespace launch = velm_ui::launch;

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    // A value that is not valid UTF-8 is treated as if the variable were unset, while an empty
    // value counts as set.
    if (value == nullptr || !valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

db::WorkerHandle::ReplyCallback waking(const velm_ui::host::WakeHandle& wake) {
    if (!wake) {
        return {};
    }
    // The handle is captured by copy, so the callback does not depend on the caller's arguments
    // staying alive.
    return [wake] { wake.wake(); };
}

}  // namespace

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // Two-byte leads start at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms.
            // That is why the overlong test below needs no case for length 2.
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is rejected before its missing bytes are read.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: for E2 82 AC the code goes from 0x2 to 0x82 to
            // 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not Unicode text.
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        // E0 80 80 decodes to 0 and fails as overlong; F4 90 80 80 decodes to 0x110000 and fails
        // as too large.
        if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            return false;
        }
        i += length;
    }
    return true;
}

LaunchEnvironment LaunchEnvironment::from_process() {
    LaunchEnvironment env;
    env.table = variable("DB_CLIENT_TABLE");
    env.tab = variable("DB_CLIENT_TAB");
    env.modal = variable("DB_CLIENT_MODAL");
    env.error = variable("DB_CLIENT_ERROR");
    env.confirm = variable("DB_CLIENT_CONFIRM");
    return env;
}

LaunchMode launch_mode(const launch::LaunchArgs& args) {
    // Matched to k_launch_flags by position, so a new flag needs an entry at the same index in
    // both arrays. With both --connect and --status given, Status wins because its index is lower.
    constexpr std::array<LaunchMode, 4> modes = {LaunchMode::Empty, LaunchMode::Status,
                                                 LaunchMode::Connect, LaunchMode::Confirm};
    for (std::size_t i = 0; i < k_launch_flags.size(); ++i) {
        if (args.has(k_launch_flags[i])) {
            return modes[i];
        }
    }
    return LaunchMode::Default;
}

std::unique_ptr<DbClientApp> build_default_workspace(LaunchMode mode, const LaunchEnvironment& env,
                                                     const velm_ui::host::WakeHandle& wake) {
    db::Session session(waking(wake));
    db::build_sample_workspace(session);
    bool table_selected = false;
    if (env.table) {
        table_selected = session.browse_relation_named(*env.table);
    }
    if (env.tab) {
        // The match is exact, so "Data" or an empty value selects the Query tab. With the variable
        // unset, no tab is selected here.
        if (*env.tab == "data") {
            session.select_tab(db::ResultTab::Data);
        } else if (*env.tab == "structure") {
            session.select_tab(db::ResultTab::Structure);
        } else {
            session.select_tab(db::ResultTab::Query);
        }
    }
    // The rows asked for above are in place before the window first draws.
    session.wait();

    // From here on the session has been moved from, so later changes must go through
    // app->session().
    auto app = std::make_unique<DbClientApp>(std::move(session), true);
    if (table_selected) {
        // The schema and relation are taken from the session's browse target, since the tree needs
        // the two names separately and the variable holds one string.
        if (const auto& target = app->session().browse_target()) {
            app->mark_relation_selected(target->schema, target->relation);
        }
    }
    // Only the presence of this variable and the next two matters; their values are not used.
    if (env.modal) {
        app->open_connection_dialog();
    }
    if (env.error) {
        app->session().set_status(db::Status::error(std::string(k_preset_error)));
    }
    if (env.confirm) {
        app->set_pending_destructive(std::string(k_preset_confirm));
    }
    // Applied after the variables, so the --confirm flag replaces the statement DB_CLIENT_CONFIRM
    // has set.
    switch (mode) {
        case LaunchMode::Status:
            app->set_status_pinned(true);
            app->poke_status_bubble(velm_ui::widget::Clock::now());
            break;
        case LaunchMode::Connect:
            app->open_connection_dialog();
            break;
        case LaunchMode::Confirm:
            app->set_pending_destructive(std::string(k_confirm_flag_statement));
            break;
        case LaunchMode::Default:
        case LaunchMode::Empty:
            break;
    }
    return app;
}

std::unique_ptr<DbClientApp> build_empty_workspace(const velm_ui::host::WakeHandle& wake) {
    return std::make_unique<DbClientApp>(db::Session(waking(wake)), false);
}

std::unique_ptr<DbClientApp> build_root(const launch::LaunchArgs& args,
                                        const LaunchEnvironment& env) {
    const std::uint32_t width = args.width.value_or(k_default_width);
    const LaunchMode mode = launch_mode(args);
    std::unique_ptr<DbClientApp> app = mode == LaunchMode::Empty
                                           ? build_empty_workspace(args.wake)
                                           : build_default_workspace(mode, env, args.wake);
    // Uses the launch width because no layout has happened yet. A missing width counts as 1280,
    // which starts with the navigator open; 819 starts with it closed.
    app->set_navigator_open(width >= k_navigator_breakpoint);
    return app;
}

launch::RootPtr root_view(const launch::LaunchArgs& args) {
    // A file or server on the command line opens in the user's own workspace.
    CommandLineTarget target = command_line_target(args.argv);
    if (target.record || target.error) {
        std::unique_ptr<DbClientApp> app = build_empty_workspace(args.wake);
        app->set_navigator_open(args.width.value_or(k_default_width) >= k_navigator_breakpoint);
        app->set_command_line_target(std::move(target));
        return app;
    }
    // The environment is read only for the modes that use it.
    const LaunchEnvironment env = launch_mode(args) == LaunchMode::Empty
                                      ? LaunchEnvironment{}
                                      : LaunchEnvironment::from_process();
    return build_root(args, env);
}

launch::RootPtr fresh_root() {
    // The empty wake handle makes waking() return an empty callback, so worker replies wake
    // nothing for this root.
    return build_empty_workspace({});
}

void setup(velm_ui::app::App& app) {
    db::register_db_action_decoder(app.action_registry_mut());
    app.set_window_title(std::string(k_window_title));
    // Shares the workspace beyond its folder when VELM_WORKSPACE_SYNC asks for it.
    db::sync::install_from_environment(app);
}

}  // namespace db_client::app
