// The default screen as assistive technology sees it: the real db-client binary runs under Xvfb
// with a private session bus and the AT-SPI bus, and an AT-SPI client (pyatspi) reads it and acts
// on it. Exits 77 (skipped) when Xvfb, D-Bus, at-spi2-core or pyatspi are missing. Every process
// it starts is ended by its PID.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

bool executable(const char* path) {
    return ::access(path, X_OK) == 0;
}

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        pid = -1;
    return pid;
}

// One line from `fd` within `ms`.
std::string read_line(int fd, int ms) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (::read(fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return out;
        out += c;
    }
    return out;
}

void stop(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

int wait_exit(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop(pid);
    std::fprintf(stderr, "a11y atspi test: the client did not finish\n");
    return 1;
}

}  // namespace

int main() {
    const char* launcher = "/usr/libexec/at-spi-bus-launcher";
    if (!executable("/usr/bin/Xvfb") || !executable("/usr/bin/dbus-daemon") ||
        !executable(launcher) || !executable("/usr/bin/python3") ||
        std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "a11y atspi test: Xvfb, dbus, at-spi2-core or pyatspi missing\n");
        return 77;
    }
    char tmpl[] = "/tmp/db_client_atspi_XXXXXX";
    const char* home = ::mkdtemp(tmpl);
    if (home == nullptr)
        return 1;
    int xfd[2], dfd[2];
    if (::pipe(xfd) != 0 || ::pipe(dfd) != 0)
        return 1;
    pid_t xvfb = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(xfd[1]), "-screen", "0",
                        "1280x1024x24", "-nolisten", "tcp"});
    ::close(xfd[1]);
    const std::string display = read_line(xfd[0], 10000);
    pid_t bus = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                       "--print-address=" + std::to_string(dfd[1])});
    ::close(dfd[1]);
    const std::string address = read_line(dfd[0], 10000);
    int status = 1;
    pid_t at = -1, app = -1;
    if (display.empty() || address.empty()) {
        std::fprintf(stderr, "a11y atspi test: Xvfb or dbus-daemon did not start\n");
    } else {
        const std::string workspace = std::string(home) + "/workspace";
        ::setenv("DISPLAY", (":" + display).c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        ::setenv("XDG_STATE_HOME", home, 1);
        ::setenv("XDG_RUNTIME_DIR", home, 1);
        ::setenv("HOME", home, 1);
        ::setenv("VELM_WORKSPACE", workspace.c_str(), 1);
        for (const char* v : {"VELM_SCRIPT", "DB_CLIENT_TABLE", "DB_CLIENT_TAB", "DB_CLIENT_MODAL",
                              "DB_CLIENT_ERROR", "DB_CLIENT_CONFIRM"}) {
            ::unsetenv(v);
        }
        at = spawn({launcher, "--launch-immediately"});
        // The registry must be running before the application registers.
        for (int i = 0; i < 100; ++i) {
            if (std::system("dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                            "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                            "string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true'") == 0) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        (void)std::system(
            "/usr/bin/python3 -c 'import pyatspi; pyatspi.Registry.getDesktop(0).childCount' "
            ">/dev/null 2>&1");
        app = spawn({VELM_DB_CLIENT});
        pid_t py = spawn({"/usr/bin/python3", VELM_ATSPI_CLIENT});
        status = py > 0 ? wait_exit(py, 120) : 1;
    }
    stop(app);
    stop(at);
    stop(bus);
    stop(xvfb);
    std::filesystem::remove_all(home);
    return status;
}
