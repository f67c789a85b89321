// What a hostile row costs a replica: a 2 MB row that claims, and holds, one actor's changes in
// deletion runs that delete the same elements again and again (each run a few bytes for hundreds
// of changes). The replica that receives it runs in a child process of its own, so its peak
// memory is its own; the figure is that peak's growth per byte of the row.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>
#include <openssl/sha.h>
#include <poll.h>

#include "bench_util.h"
#include "crdt/change.h"
#include "sync/pg_relay.h"
#include "ui/persist.h"
#include "ui/relayed_store.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace detail = velm_crdt::detail;

// Elements deleted by every cycle: a cycle costs about 11 bytes, so the row stays within the 16
// changes per byte a batch may declare.
constexpr std::uint32_t k_text = 160;
constexpr std::size_t k_row_bytes = 2u << 20;

// The peak resident memory of this process so far (VmHWM), in bytes.
std::size_t peak_bytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// Actor 0's changes: a text of k_text characters, then `cycles` times the deletion of all of
// them, forwards, one change per character.
std::vector<std::uint8_t> forged_row(std::uint64_t cycles, std::uint64_t& changes) {
    detail::ActorTable actors;
    velm_crdt::ActorId forger{};
    forger[0] = 0xf0;
    actors.intern(forger);
    detail::BatchWriter w(actors);
    std::uint32_t seq = 0, ctr = 0;
    auto add = [&](std::vector<detail::OpData> ops, std::uint32_t width) {
        detail::ChangeData c;
        c.actor = 0;
        c.seq = ++seq;
        c.start_op = ctr + 1;
        ctr += width;
        std::vector<std::int64_t> at;
        if (seq > 1) {
            c.deps.push_back(velm_crdt::ChangeHash{});
            at.push_back(static_cast<std::int64_t>(seq) - 2);
        }
        c.ops = std::move(ops);
        w.add(c, at);
    };
    detail::OpData text;
    text.type = detail::OpType::PutObject;
    text.kind = velm_crdt::Kind::Text;
    text.key = "forged";
    add({text}, 1);
    detail::OpData insert;
    insert.type = detail::OpType::InsertText;
    insert.obj = {1, 0};
    insert.text = std::u32string(k_text, U'x');
    add({insert}, k_text);
    for (std::uint64_t cycle = 0; cycle < cycles; ++cycle) {
        for (std::uint32_t j = 0; j < k_text; ++j) {
            detail::OpData del;
            del.type = detail::OpType::Delete;
            del.obj = {1, 0};
            del.target = {2 + j, 0};
            del.len = 1;
            add({del}, 1);
        }
    }
    changes = seq;
    return w.finish();
}

std::string unique(const char* what) {
    return std::string(what) + "-" + std::to_string(std::random_device{}());
}

struct Replica {
    std::filesystem::path folder;
    std::unique_ptr<velm_ui::launch::DocumentStore> store;
    Replica(const std::string& workspace, const std::string& info) {
        char tmpl[] = "/tmp/velm_bench_hostile_XXXXXX";
        folder = ::mkdtemp(tmpl);
        std::string error;
        store = velm_ui::launch::relayed_store(velm_ui::persist::open({"bench", folder}, error),
                                               db::sync::start_pg_relay({info, workspace}));
    }
    ~Replica() {
        store.reset();
        std::filesystem::remove_all(folder);
    }
    double longest_refresh_ms = 0;  // the longest the interface thread was held
    void pump_for(std::chrono::milliseconds d) {
        const auto until = Clock::now() + d;
        while (Clock::now() < until) {
            pollfd p{store->notify_fd(), POLLIN, 0};
            if (::poll(&p, 1, 5) > 0) {
                const auto t0 = Clock::now();
                store->refresh();
                longest_refresh_ms =
                    std::max(longest_refresh_ms,
                             std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            store->offer_changes();
        }
    }
};

// The receiving replica (the child): its peak growth from a warmed-up state while it reads the
// workspace holding the row.
int receive(const std::string& info, const std::string& workspace, std::size_t row_bytes) {
    {
        Replica warm(unique("warm"), info);
        warm.pump_for(std::chrono::milliseconds(300));
    }
    const std::size_t before = peak_bytes();
    {
        Replica r(workspace, info);
        r.pump_for(std::chrono::milliseconds(3000));
        auto& doc = r.store->document();
        std::printf(
            "note: the receiver applied %zu changes, holds %zu waiting, and its longest "
            "refresh took %.1f ms\n",
            doc.change_count(), doc.queued_changes(), r.longest_refresh_ms);
    }
    const std::size_t grown = peak_bytes() - before;
    std::printf("BENCH sync_hostile_batch_peak_rss_ratio %.2f bytes per input byte\n",
                static_cast<double>(grown) / static_cast<double>(row_bytes));
    return 0;
}

bool insert_row(const std::string& info, const std::string& workspace,
                const std::vector<std::uint8_t>& bytes, std::uint64_t last) {
    PGconn* c = PQconnectdb(info.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        std::fprintf(stderr, "cannot connect: %s", PQerrorMessage(c));
        PQfinish(c);
        return false;
    }
    velm_crdt::ActorId forger{};
    forger[0] = 0xf0;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    const std::string last_text = std::to_string(last);
    const char* params[] = {workspace.c_str(),
                            reinterpret_cast<const char*>(forger.data()),
                            "1",
                            last_text.c_str(),
                            reinterpret_cast<const char*>(bytes.data()),
                            reinterpret_cast<const char*>(digest)};
    const int lengths[] = {0, 16, 0, 0, static_cast<int>(bytes.size()), SHA256_DIGEST_LENGTH};
    const int formats[] = {0, 1, 0, 0, 1, 1};
    PGresult* r = PQexecParams(c,
                               "INSERT INTO velm_sync.batches (workspace, actor, first_seq,"
                               " last_seq, bytes, digest) VALUES ($1, $2, $3, $4, $5, $6)",
                               6, nullptr, params, lengths, formats, 0);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) {
        std::fprintf(stderr, "cannot insert the row: %s", PQerrorMessage(c));
    }
    PQclear(r);
    PQfinish(c);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string port = bench::env("VELM_TEST_PG_PORT");
    if (port.empty()) {
        std::printf("note: no PostgreSQL server; the hostile row benchmark is skipped\n");
        return 0;
    }
    ::setenv("PGPASSWORD", bench::env("VELM_TEST_PG_PASSWORD").c_str(), 1);
    const std::string info = "host=127.0.0.1 port=" + port +
                             " user=" + bench::env("VELM_TEST_PG_USER") +
                             " dbname=" + bench::env("VELM_TEST_PG_DATABASE");
    if (argc == 4 && std::strcmp(argv[1], "--receive") == 0) {
        return receive(info, argv[2], std::stoull(argv[3]));
    }
    const std::string workspace = unique("hostile");
    {  // the table
        Replica seed(workspace, info);
        seed.pump_for(std::chrono::milliseconds(300));
    }
    // As many cycles as make the row 2 MB, from the size of a small one.
    std::uint64_t changes = 0;
    const auto small = static_cast<double>(forged_row(1000, changes).size());
    const auto larger = static_cast<double>(forged_row(2000, changes).size());
    const auto cycles =
        static_cast<std::uint64_t>(1000 + (k_row_bytes - small) / ((larger - small) / 1000));
    auto row = forged_row(cycles, changes);
    if (!insert_row(info, workspace, row, changes)) {
        return 1;
    }
    std::printf("note: the forged row holds %zu bytes and %llu changes\n", row.size(),
                static_cast<unsigned long long>(changes));
    const std::string size = std::to_string(row.size());
    row = {};
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/proc/self/exe", argv[0], "--receive", workspace.c_str(), size.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
