// The program side by side with a well-known Qt database browser (Debian's sqlitebrowser), both
// under Xvfb, both opening the same SQLite file from their command lines, both timed by one method:
// from exec to the first frame with the content visible, found by polling the screen (the first
// frame within 2 % of the screen the program settles on, see measure()). The peer is only timed.
//   RATIO app_startup_peer           the sample database (schema shown)
//   RATIO app_idle_rss_peer          resident memory 3 s after the sample database was shown
//   RATIO app_open_1m_table_peer     a 1,000,000-row table's first page shown (--table / -t)
//   RATIO app_open_1000_tables_peer  the schema of a 1,000-table file shown
// Medians of 5 runs (3 for the large files). Run by run-peer.sh (with --run), which installs the
// browser first; it says why and stops when the browser or Xvfb is missing.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

// Runs SQL scripts on a new SQLite file.
bool write_file(const fs::path& file, std::initializer_list<std::string> scripts) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool ok = true;
    for (const std::string& script : scripts) {
        ok = ok && sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_close(db);
    return ok;
}

bool write_sample_file(const fs::path& file) {
    return write_file(
        file, {std::string(db::sample_schema_script()), std::string(db::sample_data_script())});
}

bool write_million_rows(const fs::path& file) {
    return write_file(
        file, {"CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, amount REAL, note TEXT);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
               "INSERT INTO big SELECT i, 'name ' || i, i * 0.5, 'row number ' || i FROM n;"});
}

bool write_thousand_tables(const fs::path& file) {
    std::string script = "BEGIN;";
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i);
        script += "CREATE TABLE table_" + n + " (id INTEGER PRIMARY KEY, name TEXT, value REAL);";
    }
    script += "COMMIT;";
    return write_file(file, {script});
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

bool start_xvfb(Xvfb& x) {
    const auto path = xvfb_path();
    if (!path) {
        return false;
    }
    for (int n = 90 + static_cast<int>(getpid() % 100); n < 400; n += 7) {
        if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
            fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
            continue;
        }
        x.display = ":" + std::to_string(n);
        x.pid = spawn({*path, x.display, "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
                      {"PATH=/usr/bin:/bin"});
        for (int i = 0; i < 500; ++i) {
            if (Display* d = XOpenDisplay(x.display.c_str())) {
                XCloseDisplay(d);
                return true;
            }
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

struct Figures {
    double shown_ms = 0;
    double rss = 0;
};

// A sparse picture of the screen: every 4th pixel of every 4th row.
std::vector<unsigned long> sample_screen(Display* d) {
    const Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    XGetWindowAttributes(d, root, &a);
    XImage* image = XGetImage(d, root, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    std::vector<unsigned long> out;
    if (image == nullptr)
        return out;
    out.reserve(static_cast<std::size_t>(a.width / 4) * static_cast<std::size_t>(a.height / 4));
    for (int y = 0; y < a.height; y += 4) {
        for (int x = 0; x < a.width; x += 4)
            out.push_back(XGetPixel(image, x, y));
    }
    XDestroyImage(image);
    return out;
}

std::size_t changed(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
    if (a.size() != b.size())
        return a.size() + b.size();
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i] ? 1 : 0;
    return n;
}

// Starts a program on the display and polls the screen until it holds still for 1.5 s (changes
// of a caret's size aside). Its content is shown at the first frame that already looks like that
// settled screen: within 2 % of the sampled pixels (a status bubble still fading in, a caret).
// Then waits 3 s for memory.
std::optional<Figures> measure(const std::string& display, std::vector<std::string> argv,
                               std::vector<std::string> env) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) {
        return std::nullopt;
    }
    const std::vector<unsigned long> empty = sample_screen(d);
    env.push_back("DISPLAY=" + display);
    const Clock::time_point started = Clock::now();
    const pid_t pid = spawn(argv, env);
    if (pid <= 0) {
        XCloseDisplay(d);
        return std::nullopt;
    }
    constexpr std::size_t k_still = 12;  // sampled pixels: a caret is fewer
    struct Frame {
        Clock::time_point at;
        std::vector<unsigned long> pixels;
    };
    std::vector<Frame> frames;  // each one that changed
    const auto deadline = started + std::chrono::seconds(120);
    bool settled = false;
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<unsigned long> now = sample_screen(d);
        const Clock::time_point at = Clock::now();
        const std::vector<unsigned long>& last = frames.empty() ? empty : frames.back().pixels;
        if (changed(now, last) > k_still) {
            frames.push_back({at, std::move(now)});
        } else if (!frames.empty() && at - frames.back().at > std::chrono::milliseconds(1500)) {
            settled = true;
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            break;
        }
    }
    XCloseDisplay(d);
    if (!settled) {
        stop(pid);
        return std::nullopt;
    }
    const std::vector<unsigned long>& final_frame = frames.back().pixels;
    Clock::time_point shown = frames.back().at;
    for (const Frame& f : frames) {
        if (changed(f.pixels, final_frame) * 50 <= final_frame.size()) {
            shown = f.at;
            break;
        }
    }
    std::this_thread::sleep_until(shown + std::chrono::seconds(3));
    Figures f{Ms(shown - started).count(), bench::rss_mib(pid)};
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
    const fs::path ours =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "db-client";
    const std::vector<std::string> offline = offline_prefix();
    if (offline.empty()) {
        std::fprintf(stderr,
                     "app peer benchmark skipped: no network namespace to run the "
                     "browser without a network\n");
        return 0;
    }
    struct Pair {
        std::vector<double> ours, peer;
    };
    // Runs both programs on `file` `runs` times, ours with `our_args` and the browser with
    // `peer_args` before the file; false when a window never showed its content.
    auto compare = [&](const fs::path& file, const std::vector<std::string>& our_args,
                       const std::vector<std::string>& peer_args, int runs, Pair& time, Pair* rss) {
        for (int i = 0; i < runs; ++i) {
            bench::Scratch home(k_scratch_prefix);
            std::vector<std::string> env = base_env(home.path());
            env.push_back("VELM_WORKSPACE=" + (home.path() / "workspace").string());
            std::vector<std::string> a_cmd = offline;
            a_cmd.push_back(ours.string());
            a_cmd.insert(a_cmd.end(), our_args.begin(), our_args.end());
            a_cmd.push_back(file.string());
            std::vector<std::string> b_cmd = offline;
            b_cmd.push_back(k_peer);
            b_cmd.insert(b_cmd.end(), peer_args.begin(), peer_args.end());
            b_cmd.push_back(file.string());
            const auto a = measure(x.display, a_cmd, env);
            const auto b = measure(x.display, b_cmd, base_env(home.path()));
            if (!a || !b) {
                std::fprintf(stderr, "app peer benchmark: %s never showed %s\n",
                             a ? "sqlitebrowser" : "db-client", file.filename().c_str());
                return false;
            }
            time.ours.push_back(a->shown_ms);
            time.peer.push_back(b->shown_ms);
            if (rss != nullptr) {
                rss->ours.push_back(a->rss);
                rss->peer.push_back(b->rss);
            }
        }
        return true;
    };
    bench::Scratch files(k_scratch_prefix);
    const fs::path sample = files.path() / "chinook.sqlite";
    const fs::path million = files.path() / "million.sqlite";
    const fs::path thousand = files.path() / "thousand.sqlite";
    if (!write_sample_file(sample) || !write_million_rows(million) ||
        !write_thousand_tables(thousand)) {
        std::fprintf(stderr, "app peer benchmark: cannot write the SQLite files\n");
        return 1;
    }
    Pair start, rss, big, tables;
    if (!compare(sample, {}, {}, 5, start, &rss))
        return 1;
    ratio("app_startup_peer", bench::median(start.ours), bench::median(start.peer));
    ratio("app_idle_rss_peer", bench::median(rss.ours), bench::median(rss.peer));
    std::fflush(stdout);
    if (!compare(million, {"--table", "big"}, {"-t", "big"}, 3, big, nullptr))
        return 1;
    ratio("app_open_1m_table_peer", bench::median(big.ours), bench::median(big.peer));
    std::fflush(stdout);
    if (!compare(thousand, {}, {}, 3, tables, nullptr))
        return 1;
    ratio("app_open_1000_tables_peer", bench::median(tables.ours), bench::median(tables.peer));
    return 0;
}
