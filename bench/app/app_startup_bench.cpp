// The real program's start-up and idle memory, offscreen:
//   app_startup_first_frame  process start to the first painted frame of the default launch
//                            (sample database connected, start-up query shown), median of 10
//   app_idle_rss             resident memory of the default launch 3 s after its first frame,
//                            median of 3
// The program runs an automation script whose first command moves the pointer; the driver
// paints a frame before it prints the command's line, so the line's arrival bounds the first
// frame from above. The program's standard output is made line-buffered with coreutils'
// stdbuf library, so the line arrives when it is printed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_bench_util.h"
#include "bench_util.h"

extern char** environ;

namespace {

constexpr const char* k_scratch_prefix = "db-client-bench-";

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string line_buffering_library() {
    for (const char* candidate :
         {"/usr/libexec/coreutils/libstdbuf.so", "/usr/lib/coreutils/libstdbuf.so"}) {
        if (fs::exists(candidate)) {
            return candidate;
        }
    }
    return {};
}

fs::path program() {
    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    return here.parent_path() / "src" / "db-client";
}

struct Launch {
    pid_t pid = -1;
    int out = -1;
    Clock::time_point started;
};

// Starts the program on `script` with a scratch workspace and state folder.
std::optional<Launch> launch(const fs::path& scratch, const std::string& script) {
    const fs::path script_path = scratch / "bench.script";
    std::ofstream(script_path) << script;
    std::vector<std::string> env_text = {
        "QT_QPA_PLATFORM=offscreen",
        "VELM_SCRIPT=" + script_path.string(),
        "VELM_WORKSPACE=" + (scratch / "workspace").string(),
        "XDG_STATE_HOME=" + (scratch / "state").string(),
        "XDG_RUNTIME_DIR=" + scratch.string(),
        "HOME=" + scratch.string(),
        "_STDBUF_O=L",
        "LD_PRELOAD=" + line_buffering_library(),
    };
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (entry.rfind("PATH=", 0) == 0 || entry.rfind("LANG=", 0) == 0) {
            env_text.push_back(entry);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string path = program().string();
    char* argv[] = {path.data(), nullptr};
    Launch l;
    l.started = Clock::now();
    const int rc = posix_spawn(&l.pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        return std::nullopt;
    }
    l.out = pipe_fds[0];
    return l;
}

// Reads the program's output until a line starting with `prefix`; the instant it arrived.
std::optional<Clock::time_point> wait_for_line(const Launch& l, const std::string& prefix) {
    std::string buffer;
    char chunk[256];
    for (;;) {
        const ssize_t n = read(l.out, chunk, sizeof chunk);
        if (n <= 0) {
            return std::nullopt;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
            if (buffer.compare(start, prefix.size(), prefix) == 0) {
                return Clock::now();
            }
        }
        buffer.erase(0, start);
    }
}

bool finish(const Launch& l) {
    char sink[256];
    while (read(l.out, sink, sizeof sink) > 0) {
    }
    close(l.out);
    int status = 0;
    waitpid(l.pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    if (!fs::exists(program())) {
        std::fprintf(stderr, "app benchmark: %s is not built\n", program().c_str());
        return 1;
    }
    if (line_buffering_library().empty()) {
        std::fprintf(stderr, "app benchmark: coreutils' libstdbuf.so is missing; skipped\n");
        return 0;
    }
    std::vector<double> starts;
    for (int i = 0; i < 10; ++i) {
        bench::Scratch scratch(k_scratch_prefix);
        auto l = launch(scratch.path(), "move 1 1\n");
        if (!l) {
            return 1;
        }
        const auto shown = wait_for_line(*l, "move ");
        if (!finish(*l) || !shown) {
            std::fprintf(stderr, "app benchmark: the program did not show its window\n");
            return 1;
        }
        starts.push_back(std::chrono::duration<double, std::milli>(*shown - l->started).count());
    }
    std::printf("BENCH app_startup_first_frame %.1f ms\n", bench::median(starts));
    std::fflush(stdout);

    std::vector<double> rss;
    for (int i = 0; i < 3; ++i) {
        bench::Scratch scratch(k_scratch_prefix);
        auto l = launch(scratch.path(), "move 1 1\nsleep 3600\n");
        if (!l) {
            return 1;
        }
        const auto shown = wait_for_line(*l, "move ");
        if (!shown) {
            finish(*l);
            return 1;
        }
        std::this_thread::sleep_until(*shown + std::chrono::seconds(3));
        rss.push_back(bench::rss_mib(l->pid));
        if (!finish(*l)) {
            return 1;
        }
    }
    std::printf("BENCH app_idle_rss %.1f MiB\n", bench::median(rss));
    return 0;
}
