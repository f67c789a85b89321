#include "ui/launch.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "ui/app.h"
#include "ui/automation.h"
#include "ui/font_warmup.h"
#include "ui/host.h"
#include "ui/relayed_store.h"
#include "ui/theme.h"
#include "ui/wake_internal.h"
#include "ui/widget.h"

#include "ui/services/install.h"

namespace velm_ui::launch {

namespace {

// Takes the variable only when it holds an absolute path: with XDG_STATE_HOME=state the value is
// ignored and the result is $HOME/.local/state, or /tmp/.local/state without HOME.
std::filesystem::path home_based(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v == '/')
        return v;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "/tmp") / fallback;
}

std::uint8_t option(const Descriptor& d, std::size_t i, std::uint8_t fallback) {
    return i < d.options.size() ? d.options[i] : fallback;
}

std::optional<WindowSize> remembered_size(std::string_view application_id) {
    std::ifstream in(state_folder(application_id) / "window-size");
    std::uint32_t w = 0, h = 0;
    // A missing file, unreadable numbers or a side outside 100 to 16384 all give no size, so the
    // caller keeps its default.
    if (!(in >> w >> h) || w < 100 || h < 100 || w > 16384 || h > 16384)
        return std::nullopt;
    return WindowSize{w, h};
}

void remember_size(std::string_view application_id, int w, int h) {
    // Errors are dropped on purpose here: a folder that cannot be created costs only the
    // remembered size, not the exit status.
    std::error_code ec;
    std::filesystem::path folder = state_folder(application_id);
    std::filesystem::create_directories(folder, ec);
    std::ofstream out(folder / "window-size", std::ios::trunc);
    out << w << ' ' << h << '\n';
}

int fail(const Descriptor& d, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", d.application_id.empty() ? "velm" : d.application_id.c_str(),
                 message.c_str());
    return 1;
}

}  // namespace

bool LaunchArgs::has(std::string_view flag) const {
    for (const auto& f : present_flags) {
        if (f == flag)
            return true;
    }
    return false;
}

std::filesystem::path state_folder(std::string_view application_id) {
    return home_based("XDG_STATE_HOME", ".local/state") / std::string(application_id);
}

std::filesystem::path workspace_folder(std::string_view application_id) {
    const char* v = std::getenv("VELM_WORKSPACE");
    if (v != nullptr && *v != '\0')
        return v;
    return home_based("XDG_DATA_HOME", ".local/share") / std::string(application_id) / "workspace";
}

LaunchArgs make_launch_args(const Descriptor& d, int argc, char** argv) {
    LaunchArgs args;
    for (int i = 0; i < argc; ++i)
        args.argv.emplace_back(argv[i]);
    for (const auto& flag : d.flags) {
        // Starts at 1 to skip the program name. The match is exact, so "--flag=x" does not count
        // as "--flag", and the break records a flag once even if it is repeated.
        for (int i = 1; i < argc; ++i) {
            if (flag == argv[i]) {
                args.present_flags.push_back(flag);
                break;
            }
        }
    }
    WindowSize size = d.default_size ? d.default_size() : WindowSize{};
    if (option(d, 0, 1) != 0) {
        if (auto r = remembered_size(d.application_id))
            size = *r;
    }
    args.width = size.width;
    args.height = size.height;
    return args;
}

int run(Descriptor d, int argc, char** argv) {
    if (!d.root_view && !d.fresh_root)
        return fail(d, "the launch descriptor has no root view");
    if (d.constant && d.constant() != 1) {
        return fail(d, "the launch descriptor is for another version of the runtime");
    }
    FontWarmup fonts;
    static int qt_argc = 0;
    std::unique_ptr<QApplication> own_app;
    if (QCoreApplication::instance() == nullptr) {
        qt_argc = argc;
        own_app = std::make_unique<QApplication>(qt_argc, argv);
    }
    if (!d.application_id.empty()) {
        QCoreApplication::setApplicationName(QString::fromStdString(d.application_id));
    }
    theme::set_current(theme::Theme::from_environment());

    app::App app(d.application_id);
    if (d.setup)
        d.setup(app);

    std::unique_ptr<DocumentStore> store;
    if (d.persistence) {
        PersistRequest req{d.application_id, workspace_folder(d.application_id)};
        std::string error;
        store = d.persistence(req, error);
        if (!store)
            return fail(d, "cannot open the workspace document: " + error);
        if (const auto& relay = app.document_relay()) {
            if (auto started = relay())
                store = relayed_store(std::move(store), std::move(started));
        }
    }

    auto wake = std::make_shared<host::WakeTarget>();
    LaunchArgs args = make_launch_args(d, argc, argv);
    args.wake = host::WakeHandle(wake);
    app.set_wake_handle(args.wake);
    fonts.join();
    RootPtr root = d.root_view ? d.root_view(args) : d.fresh_root();
    if (!root)
        return fail(d, "the root-view hook gave no root widget");

    const char* script = std::getenv("VELM_SCRIPT");
    const bool scripted = script != nullptr && *script != '\0' && option(d, 3, 1) != 0;
    int status = 0;
    {
        host::Host host(app, std::move(root), std::move(store), wake);
        velm_ui::services::install(host);
        host.show(static_cast<int>(args.width.value_or(1280)),
                  static_cast<int>(args.height.value_or(800)));
        const std::filesystem::path path = scripted ? script : "";
        if (scripted) {
            QTimer::singleShot(0, [&] {
                status = automation::run_script(host, path, std::cout, std::cerr);
                std::cout.flush();
                host.close();
                QCoreApplication::exit(status);
            });
        }
        int loop = QCoreApplication::exec();
        if (!scripted)
            status = loop;
        Size size = host.logical_size();
        host.close();
        if (!scripted && option(d, 0, 1) != 0) {
            remember_size(d.application_id, static_cast<int>(size.width),
                          static_cast<int>(size.height));
        }
    }
    return status;
}

void run_or_exit(Descriptor descriptor, int argc, char** argv) {
    // std::exit does not unwind this stack, so the work is done inside run(), whose locals are
    // already destroyed when it returns.
    int status = run(std::move(descriptor), argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

}  // namespace velm_ui::launch
