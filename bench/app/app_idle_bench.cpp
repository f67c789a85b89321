// The real program's idle cost with an open connection, one figure per engine:
//   app_idle_cpu_connected_10s_{sqlite,pg,mysql}  CPU time of all its threads over 10 s of a window
//                                                 left alone once connected (after 2 s to settle)
// The program opens the connection from its command line (a SQLite file, a server URL whose
// dialog the script saves) and then sleeps in its automation driver, which waits on the event loop
// as an idle window does. The script is written through a named pipe, so the MariaDB test
// password never lands in a file. A server figure is skipped without its test server
// (VELM_TEST_PG_* / VELM_TEST_MYSQL_*, started by bench/run).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_bench_util.h"
#include "bench_util.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path program() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "db-client";
}

std::string line_buffering_library() {
    for (const char* candidate :
         {"/usr/libexec/coreutils/libstdbuf.so", "/usr/lib/coreutils/libstdbuf.so"}) {
        if (fs::exists(candidate))
            return candidate;
    }
    return {};
}

// CPU time of every thread of the process in milliseconds, from the scheduler's nanosecond
// counts (clock ticks are too coarse for a few milliseconds over 10 s).
double cpu_ms(pid_t pid) {
    std::error_code ec;
    double ns = 0;
    bool any = false;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double run = 0;
        if (in >> run) {
            ns += run;
            any = true;
        }
    }
    return any ? ns / 1e6 : -1;
}

struct Case {
    std::string name;
    std::vector<std::string> args;     // after the program
    std::vector<std::string> connect;  // script lines that finish connecting
};

// Runs one case: the CPU milliseconds over 10 idle seconds, or nothing when it never connected.
std::optional<double> measure(const Case& c) {
    bench::Scratch scratch("db-client-idle-");
    const fs::path fifo = scratch.path() / "script";
    if (mkfifo(fifo.c_str(), 0600) != 0)
        return std::nullopt;
    int out_pipe[2];
    if (pipe(out_pipe) != 0)
        return std::nullopt;
    std::vector<std::string> env_text = {
        "QT_QPA_PLATFORM=offscreen",
        "VELM_SCRIPT=" + fifo.string(),
        "VELM_WORKSPACE=" + (scratch.path() / "workspace").string(),
        "XDG_STATE_HOME=" + (scratch.path() / "state").string(),
        "XDG_RUNTIME_DIR=" + scratch.path().string(),
        "HOME=" + scratch.path().string(),
        "_STDBUF_O=L",
        "LD_PRELOAD=" + line_buffering_library(),
    };
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (entry.rfind("PATH=", 0) == 0 || entry.rfind("LANG=", 0) == 0)
            env_text.push_back(entry);
    }
    std::vector<std::string> argv_text = {program().string()};
    argv_text.insert(argv_text.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv, envp;
    for (auto& s : argv_text)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_text)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    if (rc != 0) {
        close(out_pipe[0]);
        return std::nullopt;
    }
    {
        std::ofstream script(fifo);
        script << "size 1280 800\nwait-idle\n";
        for (const auto& line : c.connect)
            script << line << "\n";
        script << "wait-idle\nstatus\nsleep 14000\n";
    }
    // The status line says whether it connected.
    std::string text;
    bool connected = false;
    char buffer[4096];
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        const ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.find("success Connected") != std::string::npos) {
            connected = true;
            break;
        }
        if (text.find("\nerror ") != std::string::npos || text.rfind("error ", 0) == 0)
            break;
    }
    close(out_pipe[0]);
    std::optional<double> figure;
    if (connected) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double before = cpu_ms(pid);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const double after = cpu_ms(pid);
        if (before >= 0 && after >= before)
            figure = after - before;
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return figure;
}

bool write_file(const fs::path& file) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db,
                           "CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT);"
                           "INSERT INTO people (name) VALUES ('Ada'), ('Grace'), ('Linus');",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

}  // namespace

int main() {
    bench::Scratch files("db-client-idle-files-");
    const fs::path file = files.path() / "people.sqlite";
    if (!write_file(file)) {
        std::fprintf(stderr, "app idle benchmark: cannot write the SQLite file\n");
        return 1;
    }
    std::vector<Case> cases = {{"sqlite", {file.string()}, {}}};
    const std::string pg_host = bench::env("VELM_TEST_PG_HOST");
    if (!pg_host.empty() && !bench::env("VELM_TEST_PG_NOPW_USER").empty()) {
        cases.push_back(
            {"pg",
             {"postgresql://" + bench::env("VELM_TEST_PG_NOPW_USER") + "@" + pg_host + ":" +
              bench::env("VELM_TEST_PG_PORT") + "/" + bench::env("VELM_TEST_PG_DATABASE")},
             {"semantic db.modal.save default"}});
    } else {
        std::fprintf(stderr, "app_idle_cpu_connected_10s_pg skipped: no PostgreSQL test server\n");
    }
    const std::string my_host = bench::env("VELM_TEST_MYSQL_HOST");
    if (!my_host.empty()) {
        // The password goes through the pipe into the dialog's field, as typing would.
        std::string password = bench::env("VELM_TEST_MYSQL_PASSWORD");
        std::string quoted = "\"";
        for (char ch : password) {
            if (ch == '"' || ch == '\\')
                quoted += '\\';
            quoted += ch;
        }
        quoted += '"';
        cases.push_back(
            {"mysql",
             {"mysql://" + bench::env("VELM_TEST_MYSQL_USER") + "@" + my_host + ":" +
              bench::env("VELM_TEST_MYSQL_PORT") + "/" + bench::env("VELM_TEST_MYSQL_DATABASE")},
             {"semantic db.modal.field:password set-value " + quoted,
              "semantic db.modal.save default"}});
    } else {
        std::fprintf(stderr, "app_idle_cpu_connected_10s_mysql skipped: no MariaDB test server\n");
    }
    int status = 0;
    for (const Case& c : cases) {
        const std::optional<double> ms = measure(c);
        if (!ms) {
            std::fprintf(stderr, "app_idle_cpu_connected_10s_%s: the window never connected\n",
                         c.name.c_str());
            status = 1;
            continue;
        }
        std::printf("BENCH app_idle_cpu_connected_10s_%s %.1f ms\n", c.name.c_str(), *ms);
        std::fflush(stdout);
    }
    return status;
}
