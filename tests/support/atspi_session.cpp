/*
 * Runs an application and a Python client inside a temporary desktop session and returns the
 * client's result. The X server and the session bus each report readiness by writing a line to a
 * pipe, and those lines become environment variables of this process. Children inherit that
 * environment when spawned, so the variables must be set before the launcher, the application and
 * the client start. At the end the servers and the application are stopped in reverse order of
 * their start, and the temporary home is deleted.
 */
#include "atspi_session.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

// POSIX leaves this declaration to the program. Changes made with setenv show up here, so later
// children see them.
extern char** environ;

namespace test_support {
namespace {

bool executable(const char* path) {
    return ::access(path, X_OK) == 0;
}

// Starts args[0] by its path, with no PATH search, and returns -1 on failure. Open descriptors are
// inherited, which lets a child write to a pipe whose number it is given. The list must not be
// empty.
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
        // Waits in slices of 100 ms so the deadline is checked again even when nothing arrives.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c;
        // Reading single bytes leaves anything after the newline in the pipe. End of file ends the
        // wait early.
        if (::read(fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return out;
        out += c;
    }
    // Without a newline the partial text is returned, empty if nothing came.
    return out;
}

void stop(pid_t pid) {
    // A pid of 0 or -1 would make kill signal a whole process group or every process the user may
    // signal.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    // Allows about 2 seconds, 100 polls of 20 ms, for a normal exit before SIGKILL. waitpid also
    // reaps the child, so no zombie remains.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

int wait_exit(const AtspiSession& s, pid_t pid) {
    // Twenty polls of 50 ms make one second, so the default of 90 gives 1800 polls. A client
    // killed by a signal counts as 1.
    for (int i = 0; i < s.client_seconds * 20; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop(pid);
    std::fprintf(stderr, "%s: the client did not finish\n", s.name.c_str());
    return 1;
}

}  // namespace

int run_atspi_session(const AtspiSession& s) {
    const char* launcher = "/usr/libexec/at-spi-bus-launcher";
    if (!executable("/usr/bin/Xvfb") || !executable("/usr/bin/dbus-daemon") ||
        !executable(launcher) || !executable("/usr/bin/python3") ||
        std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "%s: Xvfb, dbus, at-spi2-core or pyatspi missing; skipped\n",
                     s.name.c_str());
        return 77;
    }
    // mkdtemp rewrites the template in place, so it needs a writable copy, and home points into
    // that copy.
    std::string tmpl = s.home_template;
    const char* home = ::mkdtemp(tmpl.data());
    if (home == nullptr)
        return 1;
    int xfd[2], dfd[2];
    if (::pipe(xfd) != 0 || ::pipe(dfd) != 0)
        return 1;
    pid_t xvfb = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(xfd[1]), "-screen", "0",
                        "1280x1024x24", "-nolisten", "tcp"});
    ::close(xfd[1]);
    // Xvfb picks a free display and writes its number; "5" becomes ":5" in DISPLAY. With the
    // parent's write end closed, a dead Xvfb ends this read at once.
    const std::string display = read_line(xfd[0], 10000);
    pid_t bus = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                       "--print-address=" + std::to_string(dfd[1])});
    ::close(dfd[1]);
    const std::string address = read_line(dfd[0], 10000);
    int status = 1;
    // stop ignores -1, so the cleanup below also works when these were never started.
    pid_t at = -1, app = -1;
    if (display.empty() || address.empty()) {
        std::fprintf(stderr, "%s: Xvfb or dbus-daemon did not start\n", s.name.c_str());
    } else {
        ::setenv("DISPLAY", (":" + display).c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        ::setenv("XDG_STATE_HOME", home, 1);
        ::setenv("XDG_RUNTIME_DIR", home, 1);
        ::setenv("HOME", home, 1);
        ::unsetenv("VELM_SCRIPT");
        if (s.prepare)
            s.prepare(home);
        at = spawn({launcher, "--launch-immediately"});
        // Once the launcher owns its name, one client call starts the registry; the application
        // must find the registry running when it registers.
        for (int i = 0; i < 100; ++i) {
            // grep makes the pipeline succeed only once the bus confirms the name. After 100 tries
            // the run continues regardless.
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
        app = spawn(s.app);
        // Nothing waits for the application here, so the client itself must wait for it to appear.
        pid_t py = spawn({"/usr/bin/python3", s.client});
        status = py > 0 ? wait_exit(s, py) : 1;
    }
    stop(app);
    stop(at);
    stop(bus);
    stop(xvfb);
    // Comes after the stops, so those processes no longer write into the directory.
    std::filesystem::remove_all(home);
    return status;
}

}  // namespace test_support
