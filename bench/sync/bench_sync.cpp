// The workspace relay through the PostgreSQL server of the benchmark run: how long an edit takes
// to reach another replica, how long a new member takes to join a long history, and what an idle
// synced replica costs. Replicas live in this process, each with its own folder and relay thread
// and connection, exactly as two windows on two machines would.
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "doc/workspace.h"
#include "editing_trace.h"
#include "sync/pg_relay.h"
#include "ui/launch.h"
#include "ui/persist.h"
#include "ui/relayed_store.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures replicas that meet only through a workspace on the server, named afresh for each figure
// so that earlier histories stay out of it. There is no event loop: pump stands in for one turn of
// it, taking in what has arrived and offering local changes, and pump_until turns several replicas
// from this one thread until a condition holds. Replicas that nobody pumps do not move on, so each
// wait has to name those it depends on. Without a server port in the environment main skips
// everything and returns 0.
struct Replica {
    std::filesystem::path folder;
    std::unique_ptr<velm_ui::launch::DocumentStore> store;
    Replica(const std::string& workspace, const std::string& info) {
        char tmpl[] = "/tmp/velm_bench_sync_XXXXXX";
        folder = ::mkdtemp(tmpl);
        std::string error;
        store = velm_ui::launch::relayed_store(velm_ui::persist::open({"bench", folder}, error),
                                               db::sync::start_pg_relay({info, workspace}));
    }
    ~Replica() {
        // The store works in the folder, so it has to be gone before the folder is removed.
        store.reset();
        std::filesystem::remove_all(folder);
    }
    void pump(int timeout_ms = 5) {
        pollfd p{store->notify_fd(), POLLIN, 0};
        // A time-out (0) and an error (-1) both skip the refresh. Offering below happens either
        // way, so local edits go out even when nothing comes in.
        if (::poll(&p, 1, timeout_ms) > 0) {
            store->refresh();
        }
        store->offer_changes();
    }
};

// Tests the condition after a full pass, so each replica is pumped at least once even if it
// already holds. Returns false after 120 seconds.
bool pump_until(std::vector<Replica*> rs, const std::function<bool()>& done) {
    const auto until = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < until) {
        for (Replica* r : rs) {
            r->pump(1);
        }
        if (done()) {
            return true;
        }
    }
    return false;
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string unique(const char* what) {
    return std::string(what) + "-" + std::to_string(std::random_device{}());
}

// The automerge-paper trace's patches and its end text; no patches when the file is absent or
// cannot be read.
std::vector<db::test::EditingTrace::Patch> read_trace(std::string& end) {
    const auto file = db::test::automerge_paper_trace(VELM_REPO);
    if (!std::filesystem::exists(file)) {
        return {};
    }
    auto trace = db::test::read_editing_trace(file);
    if (!trace) {
        return {};
    }
    end = std::move(trace->end);
    return std::move(trace->patches);
}

// User plus system time of the whole process, so the relay threads count too. 1 s and 250,000 us
// give 1250 ms.
double cpu_ms() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

}  // namespace

int main() {
    const std::string port = bench::env("VELM_TEST_PG_PORT");
    if (port.empty()) {
        std::printf("note: no PostgreSQL server; the sync benchmarks are skipped\n");
        return 0;
    }
    ::setenv("PGPASSWORD", bench::env("VELM_TEST_PG_PASSWORD").c_str(), 1);
    // The password is left out because libpq takes it from PGPASSWORD, which must be set before a
    // relay connects.
    const std::string info = "host=127.0.0.1 port=" + port +
                             " user=" + bench::env("VELM_TEST_PG_USER") +
                             " dbname=" + bench::env("VELM_TEST_PG_DATABASE");

    {  // One keystroke in A until B's document has it.
        const std::string ws = unique("latency");
        Replica a(ws, info), b(ws, info);
        auto editor = db::editor_text_object(a.store->document()).value();
        a.store->document().commit();
        // Both replicas must share a starting state before timing. Equal heads cover the case
        // where the editor text is empty.
        pump_until({&a, &b}, [&] {
            return !db::read_editor_text(b.store->document()).empty() ||
                   b.store->document().heads() == a.store->document().heads();
        });
        std::vector<double> samples;
        for (int i = 0; i < 100; ++i) {
            auto& doc = a.store->document();
            // One character more than A has now; B's text reaching this size means that the
            // keystroke has arrived.
            const std::size_t want = db::read_editor_text(doc).size() + 1;
            auto t0 = Clock::now();
            (void)doc.splice_text(editor, 0, 0, "x");
            doc.commit();
            a.store->offer_changes();
            while (db::read_editor_text(b.store->document()).size() < want) {
                // poll returns as soon as the descriptor is ready, so 50 ms is the longest single
                // wait and not a step in the measured latency.
                b.pump(50);
            }
            samples.push_back(ms_since(t0));
            // Lets A take in whatever is waiting, without blocking and outside the sample.
            a.pump(0);
        }
        std::printf("BENCH sync_edit_latency %.2f ms\n", bench::median(samples));
    }

    {  // A fresh replica joining the automerge-paper history through the server.
        std::string end;
        auto patches = read_trace(end);
        if (patches.empty()) {
            std::printf("note: the automerge-paper trace is absent; sync_join_trace is skipped\n");
        } else {
            const std::string ws = unique("join");
            {
                // The witness gets the text only through the server, so its having the end text
                // shows the history is there. Both are closed before the joiner starts.
                Replica author(ws, info), witness(ws, info);
                auto& doc = author.store->document();
                auto editor = db::editor_text_object(doc).value();
                for (const auto& [pos, del, ins] : patches) {
                    (void)doc.splice_text(editor, pos, del, ins);
                    // A commit for each patch gives the joiner a long history to take in; a single
                    // commit would leave one large change.
                    doc.commit();
                }
                pump_until({&author, &witness},
                           [&] { return db::read_editor_text(witness.store->document()) == end; });
            }
            // Started before the replica is built, so opening its store and connecting belong to
            // the figure.
            auto t0 = Clock::now();
            Replica joiner(ws, info);
            bool ok = pump_until(
                {&joiner}, [&] { return db::read_editor_text(joiner.store->document()) == end; });
            std::printf("BENCH sync_join_trace %.1f ms%s\n", ms_since(t0),
                        ok ? "" : " (did not converge)");
        }
    }

    {  // An idle synced replica: the interface thread waits on the store's descriptor.
        const std::string ws = unique("idle");
        Replica r(ws, info);
        pump_until({&r}, [] { return true; });
        const double before = cpu_ms();
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < until) {
            // Waits for the rest of the five seconds. The lower bound of 1 matters: a remainder
            // under a millisecond is cut to 0, which would spin, and a negative time-out would
            // make poll wait without end.
            r.pump(static_cast<int>(std::max<long>(
                1, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())
                       .count())));
        }
        std::printf("BENCH sync_idle_cpu_5s %.1f ms\n", cpu_ms() - before);
    }
    return 0;
}
