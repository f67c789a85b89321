// The program's start-up time and idle memory side by side with a well-known Qt database browser
// (Debian's sqlitebrowser) opening a SQLite file that holds the same sample database, both under
// Xvfb:
//   RATIO app_startup_peer   process start to the window shown (the X server reports it mapped);
//                            the browser counts as loaded only once its CPU goes idle
//   RATIO app_idle_rss_peer  resident memory 3 s after that
// Medians of 5 runs each. Run by run-peer.sh (with --run), which installs the browser first; it
// says why and stops when the browser or Xvfb is missing.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_bench_util.h"
#include "bench_util.h"
#include "engines/sample.h"

// Runs two programs in turn on a private X server and prints how their start times and memory
// compare. After its checks, main starts the server, probes for a network namespace and then makes
// five rounds, each with a new scratch home and sample file. In a round, measure runs once per
// program; it watches the root window before it spawns the child, and it has stopped that child
// when it returns, so the two do not compete for the machine. Children start through spawn, and -1
// stands for "no process" throughout. The server must outlive every measurement, so main owns it.
extern char** environ;

namespace {

constexpr const char* k_scratch_prefix = "db-client-peer-";

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr const char* k_peer = "/usr/bin/sqlitebrowser";

// The child gets exactly env_text as its environment and inherits no other variable. There is no
// PATH search, so argv_text must start with a full path. Returns -1 when the process cannot be
// started.
pid_t spawn(const std::vector<std::string>& argv_text, const std::vector<std::string>& env_text) {
    // posix_spawn wants pointers to mutable characters, so the strings are copied. Both copies
    // must stay unchanged until the call returns, because argv and envp point into them.
    std::vector<std::string> a = argv_text;
    std::vector<std::string> e = env_text;
    std::vector<char*> argv;
    for (std::string& s : a) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& s : e) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Discarding the children's output keeps it from mixing with the RATIO lines.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Asks politely first, polling for 300 x 10 ms = 3 s, then kills and waits without a limit. Either
// way the child is reaped, so no zombie stays behind.
void stop(pid_t pid) {
    // The guard matters: kill with -1 would signal every process the user may signal, and with 0
    // the benchmark's own process group.
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// User plus system CPU ticks of the process.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The second field is the command name in parentheses, which may itself contain spaces or ')',
    // so only the last ')' marks its end. In "42 (a b) S 1 ..." the text from close + 2 starts at
    // "S", which is field 3; hence the loop counts from 3 and finds utime at 14 and stime at 15.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::atol(field.c_str());
        } else if (i == 15) {
            stime = std::atol(field.c_str());
        }
    }
    return utime + stime;
}

// Writes the sample database (schema and data) into a SQLite file.
bool write_sample_file(const fs::path& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        // A failed open usually still hands back a handle that has to be closed; closing null does
        // nothing.
        sqlite3_close(db);
        return false;
    }
    bool ok = true;
    for (std::string_view script : {db::sample_schema_script(), db::sample_data_script()}) {
        // Once one script fails the next is not run, so data is never loaded into an incomplete
        // schema. The copy into a std::string supplies the terminating zero that sqlite3_exec
        // needs and a string_view does not promise.
        ok = ok &&
             sqlite3_exec(db, std::string(script).c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_close(db);
    return ok;
}

// Owns the server process: it is stopped on every return from main. Pass it by reference, since a
// copy's destructor would stop the same process.
struct Xvfb {
    pid_t pid = -1;
    std::string display;
    ~Xvfb() { stop(pid); }
};

std::optional<std::string> xvfb_path() {
    for (const char* p : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"}) {
        if (fs::exists(p)) {
            return p;
        }
    }
    return std::nullopt;
}

// Tries display numbers until a server answers. The first depends on the process id, so that
// benchmarks running side by side tend to start apart: id 1234 gives 90 + 34 = 124, then 131, 138
// and so on up to 397. On success x holds the running server; on failure its pid is -1.
bool start_xvfb(Xvfb& x) {
    const auto path = xvfb_path();
    if (!path) {
        return false;
    }
    for (int n = 90 + static_cast<int>(getpid() % 100); n < 400; n += 7) {
        // A socket or a lock file means the number is in use, or was left behind by another
        // server.
        if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
            fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
            continue;
        }
        x.display = ":" + std::to_string(n);
        x.pid = spawn({*path, x.display, "-nolisten", "tcp", "-screen", "0", "1920x1080x24"},
                      {"PATH=/usr/bin:/bin"});
        for (int i = 0; i < 500; ++i) {
            // A connection that opens is the proof that the server is ready; it is tried for up to
            // about 5 s.
            if (Display* d = XOpenDisplay(x.display.c_str())) {
                XCloseDisplay(d);
                return true;
            }
            // The server has exited, for instance because another one took the number first. It is
            // reaped here, so the pid is cleared to keep stop from signalling a process that is
            // gone.
            if (waitpid(x.pid, nullptr, WNOHANG) == x.pid) {
                x.pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop(x.pid);
        x.pid = -1;
    }
    return false;
}

// Milliseconds from just before the spawn to the loaded state, and resident MiB read three seconds
// later.
struct Figures {
    double start_ms = 0;
    double rss = 0;
};

// Starts a program on the display and waits for its first top-level window to be mapped; with
// `until_idle` also for its CPU to go quiet (no tick for 300 ms). Then waits 3 s for memory.
std::optional<Figures> measure(const std::string& display, std::vector<std::string> argv,
                               std::vector<std::string> env, bool until_idle) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) {
        return std::nullopt;
    }
    // The subscription must reach the server before the program starts, or an early window could
    // be missed; XSync waits until the server has processed it.
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    env.push_back("DISPLAY=" + display);
    const Clock::time_point started = Clock::now();
    // The unshare prefix replaces itself with the program instead of forking, so this pid is the
    // program's own and serves for the CPU and memory readings too.
    const pid_t pid = spawn(argv, env);
    if (pid <= 0) {
        XCloseDisplay(d);
        return std::nullopt;
    }
    std::optional<Clock::time_point> shown;
    const auto deadline = started + std::chrono::seconds(30);
    while (!shown && Clock::now() < deadline) {
        // Xlib may already have read events into its own queue, where select cannot see them, so
        // the queue is drained before each wait.
        while (!shown && XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify && e.xmap.event == DefaultRootWindow(d)) {
                shown = Clock::now();
            }
        }
        if (shown) {
            break;
        }
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(ConnectionNumber(d), &fds);
        // Waiting at most 20 ms at a time lets the loop notice an exited child or the 30 s
        // deadline even when no event comes.
        timeval tv{0, 20000};
        select(ConnectionNumber(d) + 1, &fds, nullptr, nullptr, &tv);
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            break;
        }
    }
    XCloseDisplay(d);
    if (!shown) {
        stop(pid);
        return std::nullopt;
    }
    Clock::time_point loaded = *shown;
    if (until_idle) {
        long ticks = cpu_ticks(pid);
        Clock::time_point changed = Clock::now();
        // Each change in the tick count restarts the 300 ms of quiet. The deadline, still counted
        // from the start, ends the wait for a program that never settles.
        while (Clock::now() - changed < std::chrono::milliseconds(300) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const long now_ticks = cpu_ticks(pid);
            if (now_ticks != ticks) {
                ticks = now_ticks;
                changed = Clock::now();
            }
        }
        // The quiet period itself is not charged: with the window at 800 ms and the last tick seen
        // at 1400 ms, the loop ends near 1700 ms but the program counts as loaded at 1400 ms.
        loaded = std::max(*shown, changed);
    }
    // Counted from the loaded instant and not from now, so the idle check does not lengthen the
    // pause. The memory has to be read before stop ends the process.
    std::this_thread::sleep_until(loaded + std::chrono::seconds(3));
    Figures f{Ms(loaded - started).count(), bench::rss_mib(pid)};
    stop(pid);
    return f;
}

// Points the home and XDG folders into the scratch folder, so neither program finds settings from
// an earlier run. The xcb platform makes Qt open real X windows, which measure depends on; measure
// adds DISPLAY itself.
std::vector<std::string> base_env(const fs::path& home) {
    std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_STATE_HOME=" + (home / "state").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_RUNTIME_DIR=" + home.string(),
        "QT_QPA_PLATFORM=xcb",
    };
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // Only these two pass through; the "=" keeps out longer names such as LANGUAGE.
        if (entry.rfind("PATH=", 0) == 0 || entry.rfind("LANG=", 0) == 0) {
            env.push_back(entry);
        }
    }
    return env;
}

// Both programs run without a network (a fresh network namespace) when the system allows it, so
// neither can reach anything beyond this machine's X server socket.
std::vector<std::string> offline_prefix() {
    const pid_t probe = spawn({"/usr/bin/unshare", "-n", "/bin/true"}, {"PATH=/usr/bin:/bin"});
    int status = 0;
    if (probe > 0 && waitpid(probe, &status, 0) == probe && WIFEXITED(status) &&
        WEXITSTATUS(status) == 0) {
        return {"/usr/bin/unshare", "-n"};
    }
    return {};
}

std::vector<std::string> command(std::vector<std::string> prefix,
                                 std::initializer_list<std::string> program) {
    prefix.insert(prefix.end(), program);
    return prefix;
}

// Ours comes first and is divided by the peer's, so below 1 means ours is smaller: 500 and 1250
// print 0.400.
void ratio(const char* name, double ours, double peer) {
    std::printf("RATIO %s %.1f %.1f %.3f\n", name, ours, peer, ours / peer);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]) != "--run") {
        return 0;  // run-peer.sh runs this once the browser is installed
    }
    if (!fs::exists(k_peer)) {
        std::fprintf(stderr, "app peer benchmark skipped: sqlitebrowser is not installed\n");
        return 0;
    }
    Xvfb x;
    if (!start_xvfb(x)) {
        std::fprintf(stderr, "app peer benchmark skipped: Xvfb cannot be started\n");
        return 0;
    }
    // Goes two levels up from this executable, so <build>/bench/<name> leads to
    // <build>/src/db-client.
    const fs::path ours =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "db-client";
    const std::vector<std::string> offline = offline_prefix();
    if (offline.empty()) {
        std::fprintf(stderr,
                     "app peer benchmark skipped: no network namespace to run the "
                     "browser without a network\n");
        return 0;
    }
    std::vector<double> our_start, our_rss, peer_start, peer_rss;
    // Running both programs in every round spreads slow drifts of the machine over both medians.
    // The scratch folder goes away at the end of the round, after both programs have been stopped.
    for (int i = 0; i < 5; ++i) {
        bench::Scratch home(k_scratch_prefix);
        const fs::path file = home.path() / "chinook.sqlite";
        if (!write_sample_file(file)) {
            std::fprintf(stderr, "app peer benchmark: cannot write the sample database\n");
            return 1;
        }
        std::vector<std::string> env = base_env(home.path());
        env.push_back("VELM_WORKSPACE=" + (home.path() / "workspace").string());
        const auto a = measure(x.display, command(offline, {ours.string()}), env, false);
        const auto b = measure(x.display, command(offline, {k_peer, file.string()}),
                               base_env(home.path()), true);
        if (!a || !b) {
            std::fprintf(stderr, "app peer benchmark: a window never appeared (%s)\n",
                         a ? "sqlitebrowser" : "db-client");
            return 1;
        }
        our_start.push_back(a->start_ms);
        our_rss.push_back(a->rss);
        peer_start.push_back(b->start_ms);
        peer_rss.push_back(b->rss);
    }
    ratio("app_startup_peer", bench::median(our_start), bench::median(peer_start));
    ratio("app_idle_rss_peer", bench::median(our_rss), bench::median(peer_rss));
    return 0;
}
