// Workspace folder figures: opening a folder left by a replica that typed a long text (two
// snapshot generations and the logs after them), flushing one keystroke, and compacting.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_util.h"
#include "crdt/persist.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velm_crdt::k_root;
using velm_crdt::Workspace;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Ends the benchmark with status 1 when the folder cannot be opened, so callers need no check.
std::unique_ptr<Workspace> open(const fs::path& dir) {
    auto w = Workspace::open(dir);
    if (!w.ok()) {
        std::fprintf(stderr, "%s\n", w.error().c_str());
        std::exit(1);
    }
    return std::move(w.value());
}

// A replica types `keys` characters, flushing every 50 and compacting twice along the way.
void type_and_exit(const fs::path& dir, int keys) {
    auto w = open(dir);
    auto& doc = w->document();
    auto text = doc.put_object(k_root, "sql", velm_crdt::Kind::Text).value();
    for (int i = 0; i < keys; ++i) {
        (void)doc.splice_text(text, doc.length(text), 0, std::string(1, "select 1;\n"[i % 10]));
        doc.commit();
        // Flushes after keys 49, 99 and so on, counting from 0. With 60000 keys the last flush
        // falls on the very last key, so nothing typed is left unflushed.
        if (i % 50 == 49) {
            (void)w->flush();
        }
        // With 60000 keys this is after keys 20000 and 40000, so the final third of the typing
        // comes after the last compaction.
        if (i == keys / 3 || i == 2 * keys / 3) {
            (void)w->compact();
        }
    }
}

}  // namespace

// Builds the folder once, untimed, then measures opening, flushing and compacting in that order.
// The last two share one workspace, so the first compaction also takes in the 200 flushed
// insertions.
int main() {
    fs::path base =
        fs::temp_directory_path() / ("velm-persist-bench-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::path folder = base / "left";
    constexpr int k_keys = 60000;
    type_and_exit(folder, k_keys);

    std::vector<double> opens;
    for (int i = 0; i < 5; ++i) {
        fs::path copy = base / ("open" + std::to_string(i));
        // Each round opens its own copy, so nothing an earlier open did to its folder can affect
        // the next. The workspace closes at the end of the round, after the time is taken.
        fs::copy(folder, copy);
        auto t0 = Clock::now();
        auto w = open(copy);
        opens.push_back(ms_since(t0));
    }
    std::printf("BENCH persist_open_60k_keystrokes %.2f ms\n", bench::median(opens));

    auto w = open(base / "open0");
    auto text = w->document().get(k_root, "sql")->obj;
    std::vector<double> flushes;
    for (int i = 0; i < 200; ++i) {
        (void)w->document().splice_text(text, 0, 0, "x");
        auto t0 = Clock::now();
        (void)w->flush();
        // Only the flush is timed, not the insertion. The factor turns milliseconds into
        // microseconds: 0.25 ms becomes 250 us.
        flushes.push_back(ms_since(t0) * 1000);
    }
    std::printf("BENCH persist_flush_keystroke %.1f us\n", bench::median(flushes));

    std::vector<double> compactions;
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        (void)w->compact();
        compactions.push_back(ms_since(t0));
    }
    std::printf("BENCH persist_compact_60k_keystrokes %.2f ms\n", bench::median(compactions));
    // The workspace is closed before its folder is deleted.
    w.reset();
    fs::remove_all(base);
    return 0;
}
