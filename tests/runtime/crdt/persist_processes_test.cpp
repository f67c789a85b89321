// Several real processes on one workspace folder: writers that flush one key at a time (and
// compact now and then) are killed with SIGKILL at random moments and restarted, while other
// processes compact in a loop. Every key whose flush returned must be in the folder at the end,
// and no open or compaction may fail. Bounded by rounds and by waits for events, not by time.
#include "crdt/persist.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velm_crdt::k_root;
using velm_crdt::Value;
using velm_crdt::Workspace;

// What a child reports on the shared pipe; small enough to be written atomically.
struct Report {
    enum Kind : std::int32_t { Flushed, Failed, Compacted } kind;
    std::int32_t slot, round, index;
    char message[112];
};

void send(int fd, Report r) {
    while (::write(fd, &r, sizeof r) < 0 && errno == EINTR) {
    }
}

void fail(int fd, std::int32_t slot, const std::string& what) {
    Report r{Report::Failed, slot, 0, 0, {}};
    std::strncpy(r.message, what.c_str(), sizeof r.message - 1);
    send(fd, r);
}

std::string key_of(int slot, int round, int index) {
    return "w" + std::to_string(slot) + "_" + std::to_string(round) + "_" + std::to_string(index);
}

// Writes keys until killed.
[[noreturn]] void writer(const fs::path& dir, int out, int slot, int round, bool compacts) {
    auto opened = Workspace::open(dir);
    if (!opened.ok()) {
        fail(out, slot, "open: " + opened.error());
        ::_exit(1);
    }
    Workspace& w = *opened.value();
    for (int i = 0;; ++i) {
        (void)w.document().put(k_root, key_of(slot, round, i), Value::int64(i));
        auto st = w.flush();
        if (!st.ok()) {
            fail(out, slot, "flush: " + st.error());
            ::_exit(1);
        }
        send(out, Report{Report::Flushed, slot, round, i, {}});
        if (compacts && i % 5 == 4) {
            w.refresh();
            if (auto c = w.compact(); !c.ok()) {
                fail(out, slot, "writer compaction: " + c.error());
                ::_exit(1);
            }
        }
    }
}

// Reads and compacts until `stop` is closed, reopening now and then.
[[noreturn]] void compactor(const fs::path& dir, int out, int stop, int slot) {
    for (int session = 0;; ++session) {
        auto opened = Workspace::open(dir);
        if (!opened.ok()) {
            fail(out, slot, "open: " + opened.error());
            ::_exit(1);
        }
        Workspace& w = *opened.value();
        for (int i = 0; i < 8; ++i) {
            pollfd p{stop, POLLIN, 0};
            if (::poll(&p, 1, 0) == 1) {
                ::_exit(0);
            }
            w.refresh();
            if (auto st = w.compact(); !st.ok()) {
                fail(out, slot, "compaction: " + st.error());
                ::_exit(1);
            }
            send(out, Report{Report::Compacted, slot, session, i, {}});
        }
    }
}

struct Scenario {
    const char* name;
    int writers;
    int compactors;
    int rounds;
    int flushes;  // a writer is killed after 1 to this many flushes
    bool writers_compact;
};

class PersistProcesses : public testing::TestWithParam<Scenario> {};

TEST_P(PersistProcesses, FlushedChangesSurviveKillsDuringFlushAndCompaction) {
    const Scenario& sc = GetParam();
    char tmpl[] = "/tmp/velm-persist-procs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    fs::path dir = tmpl;
    unsigned seed = std::random_device{}();
    if (const char* s = std::getenv("VELM_TEST_SEED")) {
        seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    }
    std::printf("seed %u (VELM_TEST_SEED)\n", seed);
    std::mt19937 rng(seed);

    {
        // A document of some size, so that each compaction's snapshot takes a while: the
        // writers' appends and exits land while it is being written.
        auto opened = Workspace::open(dir);
        ASSERT_TRUE(opened.ok()) << opened.error();
        auto& doc = opened.value()->document();
        auto text = doc.put_object(k_root, "text", velm_crdt::Kind::Text).value();
        std::string chunk;
        for (int i = 0; i < 20000; ++i) {
            chunk.push_back(static_cast<char>('a' + rng() % 26));
        }
        ASSERT_TRUE(doc.splice_text(text, 0, 0, chunk).ok());
        ASSERT_TRUE(opened.value()->flush().ok());
    }

    int reports[2];
    int stop[2];
    ASSERT_EQ(::pipe(reports), 0);
    ASSERT_EQ(::pipe(stop), 0);
    const int k_writers = sc.writers;
    const int k_compactors = sc.compactors;
    const int k_rounds = sc.rounds;

    std::vector<pid_t> compactors;
    for (int c = 0; c < k_compactors; ++c) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(reports[0]);
            ::close(stop[1]);
            compactor(dir, reports[1], stop[0], 100 + c);
        }
        compactors.push_back(pid);
    }
    ::close(stop[0]);

    struct Slot {
        pid_t pid = -1;
        int round = 0;
        int flushed = 0;
        int kill_after = 0;
    };
    std::vector<Slot> slots(k_writers);
    auto start = [&](int s) {
        Slot& slot = slots[static_cast<std::size_t>(s)];
        slot.flushed = 0;
        slot.kill_after = 1 + static_cast<int>(rng() % static_cast<unsigned>(sc.flushes));
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(reports[0]);
            ::close(stop[1]);
            writer(dir, reports[1], s, slot.round, sc.writers_compact);
        }
        slot.pid = pid;
    };
    for (int s = 0; s < k_writers; ++s) {
        start(s);
    }

    std::set<std::string> flushed;
    std::vector<std::string> failures;
    int compactions = 0;
    int finished = 0;
    while (finished < k_writers && failures.empty()) {
        pollfd p{reports[0], POLLIN, 0};
        if (::poll(&p, 1, 60000) != 1) {
            failures.push_back("no report from any process for a minute");
            break;
        }
        Report r{};
        if (::read(reports[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) {
            failures.push_back("short report");
            break;
        }
        if (r.kind == Report::Failed) {
            failures.push_back("process " + std::to_string(r.slot) + ": " + r.message);
            break;
        }
        if (r.kind == Report::Compacted) {
            ++compactions;
            continue;
        }
        Slot& slot = slots[static_cast<std::size_t>(r.slot)];
        if (r.round != slot.round) {
            continue;  // written just before the kill landed
        }
        flushed.insert(key_of(r.slot, r.round, r.index));
        if (++slot.flushed < slot.kill_after || slot.pid < 0) {
            continue;
        }
        // Sometimes at once (the writer is between flushes), sometimes a moment later, so that
        // the kill lands inside a flush or a compaction.
        if (rng() % 2) {
            ::usleep(rng() % 3000);
        }
        ::kill(slot.pid, SIGKILL);
        ::waitpid(slot.pid, nullptr, 0);
        slot.pid = -1;
        if (++slot.round < k_rounds) {
            start(r.slot);
        } else {
            ++finished;
        }
    }
    for (auto& slot : slots) {
        if (slot.pid > 0) {
            ::kill(slot.pid, SIGKILL);
            ::waitpid(slot.pid, nullptr, 0);
        }
    }
    ::close(stop[1]);
    for (pid_t pid : compactors) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failures.push_back("a compactor failed");
        }
    }
    // A compactor's last failure report may have come after the loop ended.
    for (;;) {
        pollfd p{reports[0], POLLIN, 0};
        Report r{};
        if (::poll(&p, 1, 0) != 1 || ::read(reports[0], &r, sizeof r) != sizeof r) {
            break;
        }
        if (r.kind == Report::Failed) {
            failures.push_back("process " + std::to_string(r.slot) + ": " + r.message);
        }
    }
    ::close(reports[0]);
    ::close(reports[1]);
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_GT(compactions, 0);

    auto opened = Workspace::open(dir);
    ASSERT_TRUE(opened.ok()) << opened.error();
    Workspace& w = *opened.value();
    EXPECT_EQ(w.document().queued_changes(), 0u);
    std::size_t lost = 0;
    std::string first_lost;
    for (const auto& key : flushed) {
        if (!w.document().get(k_root, key)) {
            if (lost++ == 0) {
                first_lost = key;
            }
        }
    }
    EXPECT_EQ(lost, 0u) << "of " << flushed.size() << " flushed keys, first " << first_lost;
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
    opened.value().reset();
    fs::remove_all(dir);
}

// One writer killed over and over beside one compactor; several writers that compact too,
// killed at random moments (also inside their own compactions), beside a compactor; short-lived
// writers opening the folder again and again while two replicas compact.
INSTANTIATE_TEST_SUITE_P(Folders, PersistProcesses,
                         testing::Values(Scenario{"one_writer", 1, 1, 40, 25, false},
                                         Scenario{"writers_compacting", 4, 1, 8, 25, true},
                                         Scenario{"many_opens", 4, 2, 25, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
