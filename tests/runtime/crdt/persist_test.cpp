// The workspace folder: replicas sharing a folder converge, torn and corrupt logs lose nothing
// written before the damage, a damaged snapshot falls back to the generation before it,
// compaction never drops a change a lagging replica lacks, failures leave no temporary files,
// and a folder that cannot be written still opens.
#include "crdt/persist.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "crdt/persist_internal.h"
#include "crdt/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using velm_crdt::k_root;
using velm_crdt::Kind;
using velm_crdt::Value;
using velm_crdt::Workspace;

class PersistTest : public testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/velm-persist-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }

    std::unique_ptr<Workspace> open() {
        auto w = Workspace::open(dir_);
        EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.error());
        return w.ok() ? std::move(w.value()) : nullptr;
    }
    std::vector<std::string> files(const std::string& suffix) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) {
            if (e.path().filename().string().ends_with(suffix)) {
                out.push_back(e.path().filename().string());
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    void clear() const {
        for (const auto& e : fs::directory_iterator(dir_)) {
            fs::remove_all(e.path());
        }
    }
    static void put(Workspace& w, const std::string& key, std::int64_t v) {
        ASSERT_TRUE(w.document().put(k_root, key, Value::int64(v)).ok());
        auto st = w.flush();
        ASSERT_TRUE(st.ok()) << st.error();
    }
    static bool readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }
    static std::vector<char> read_all(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void write_all(const fs::path& p, const std::vector<char>& bytes) {
        std::ofstream(p, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Runs `body` in a child process and returns its exit status (-1 when it did not exit).
    static int in_child(const std::function<int()>& body) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::_exit(body());
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
            return -1;
        }
        return WEXITSTATUS(status);
    }

    fs::path dir_;
};

TEST_F(PersistTest, TwoReplicasOnOneFolderEditOneDocument) {
    auto a = open();
    auto b = open();
    ASSERT_TRUE(a && b);
    put(*a, "from_a", 1);
    ASSERT_TRUE(readable(b->notify_fd(), 2000));
    EXPECT_TRUE(b->refresh());
    EXPECT_EQ(b->document().get(k_root, "from_a")->i, 1);

    auto text = b->document().put_object(k_root, "sql", Kind::Text).value();
    ASSERT_TRUE(b->document().splice_text(text, 0, 0, "select 1").ok());
    ASSERT_TRUE(b->flush().ok());
    a->refresh();
    ASSERT_TRUE(a->document().splice_text(text, 8, 0, ";").ok());
    ASSERT_TRUE(a->flush().ok());
    b->refresh();
    EXPECT_EQ(b->document().text(text), "select 1;");
    EXPECT_EQ(a->document().to_json(), b->document().to_json());
    EXPECT_EQ(a->document().heads(), b->document().heads());
    EXPECT_FALSE(a->refresh());

    a.reset();
    b.reset();
    // Replicas that open, write and exit one after another: the folder keeps the last
    // generations only, not a snapshot per run.
    for (int run = 0; run < 6; ++run) {
        auto c = open();
        EXPECT_EQ(c->document().get(k_root, "from_a")->i, 1) << "run " << run;
        EXPECT_EQ(c->document().text(text), "select 1;");
        put(*c, "run" + std::to_string(run), run);
    }
    auto last = open();
    EXPECT_EQ(last->document().keys(k_root).size(), 8u);
    EXPECT_LE(files(".snapshot").size(), 3u);
    EXPECT_LE(files(".log").size(), 4u);
}

TEST_F(PersistTest, TornOrCorruptLogKeepsWhatCameBefore) {
    fs::path log;
    {
        auto a = open();
        put(*a, "one", 1);
        put(*a, "two", 2);
        put(*a, "three", 3);
        log = dir_ / files(".log").at(0);
    }
    auto whole = read_all(log);
    auto log_bytes = whole.size();

    // Record boundaries, from the length prefixes after the 24-byte header.
    std::vector<std::size_t> ends{24};
    while (ends.back() < log_bytes) {
        auto at = ends.back();
        std::uint32_t len = 0;
        std::memcpy(&len, &whole[at], 4);
        ends.push_back(at + 8 + len);
    }
    // Cut the log at every byte: the changes of complete records survive, the file goes aside.
    for (std::size_t cut = 0; cut < log_bytes; ++cut) {
        clear();
        write_all(log, std::vector<char>(whole.begin(), whole.begin() + static_cast<long>(cut)));
        testing::internal::CaptureStderr();
        auto w = open();
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(w);
        auto keys = w->document().keys(k_root);
        std::size_t complete = 0;
        while (complete + 1 < ends.size() && ends[complete + 1] <= cut) {
            ++complete;
        }
        EXPECT_EQ(keys.size(), complete) << "cut " << cut;
        bool clean = cut == 0 || std::find(ends.begin(), ends.end(), cut) != ends.end();
        EXPECT_EQ(err.find("damaged") != std::string::npos, !clean) << "cut " << cut << err;
        w.reset();
        auto again = open();
        EXPECT_EQ(again->document().keys(k_root), keys) << "cut " << cut;
    }

    // A flipped byte inside the last record: the records before it are kept.
    clear();
    std::vector<char> bad = whole;
    bad[bad.size() - 3] ^= 0x40;
    write_all(log, bad);
    testing::internal::CaptureStderr();
    auto w = open();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("checksum"), std::string::npos);
    EXPECT_EQ(w->document().keys(k_root), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(files(".corrupt").size(), 1u);
}

// A flipped bit in a log's header (its magic or its actor) costs the header, not the records:
// the file name names the actor and every record carries its own checksum. The file still goes
// aside once a snapshot holds what it held.
TEST_F(PersistTest, DamagedLogHeaderKeepsItsRecords) {
    constexpr int k_changes = 50;
    fs::path log;
    {
        auto a = open();
        for (int i = 0; i < k_changes; ++i) {
            put(*a, "k" + std::to_string(i), i);
        }
        log = dir_ / files(".log").at(0);
    }
    const auto whole = read_all(log);
    for (std::size_t at : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{23}}) {
        clear();
        std::vector<char> bad = whole;
        bad[at] ^= 0x04;
        write_all(log, bad);
        testing::internal::CaptureStderr();
        auto w = open();
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(w);
        EXPECT_EQ(w->document().keys(k_root).size(), std::size_t{k_changes}) << "byte " << at;
        EXPECT_NE(err.find("damaged header"), std::string::npos) << "byte " << at << err;
        EXPECT_EQ(files(".corrupt").size(), 1u) << "byte " << at;
        w.reset();
        auto again = open();
        EXPECT_EQ(again->document().keys(k_root).size(), std::size_t{k_changes}) << "byte " << at;
    }
}

TEST_F(PersistTest, CompactionKeepsWhatALaggingReplicaHasNotSeen) {
    auto a = open();
    auto b = open();
    std::string exited_log;
    {
        auto c = open();
        put(*c, "from_exited", 7);
        exited_log = files(".log").back();
        for (const auto& name : files(".log")) {
            if (name.starts_with(velm_crdt::detail::hex(c->document().actor()))) {
                exited_log = name;
            }
        }
    }
    put(*a, "from_a", 1);
    // b has read nothing yet; a folds the exited replica's log into its snapshot, keeps that
    // log as the one other copy of its changes, and starts a new log of its own.
    ASSERT_TRUE(a->compact().ok());
    EXPECT_TRUE(fs::exists(dir_ / exited_log));
    b->refresh();
    EXPECT_EQ(b->document().to_json(), R"({"from_a":1,"from_exited":7})");
    put(*a, "after", 2);
    b->refresh();
    EXPECT_EQ(b->document().to_json(), a->document().to_json());
    EXPECT_EQ(b->document().heads(), a->document().heads());
    // A second snapshot of a holds the exited replica's changes too: its log can go now.
    ASSERT_TRUE(a->compact().ok());
    EXPECT_FALSE(fs::exists(dir_ / exited_log));
    b->refresh();
    EXPECT_EQ(b->document().to_json(), a->document().to_json());
}

// Two processes on one folder, each writing and waiting for the other's change.
TEST_F(PersistTest, TwoProcessesConverge) {
    auto run = [&](const char* mine, const char* theirs) {
        auto w = Workspace::open(dir_);
        if (!w.ok()) {
            return 1;
        }
        Workspace& ws = *w.value();
        (void)ws.document().put(k_root, mine, Value::boolean(true));
        if (!ws.flush().ok()) {
            return 2;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ws.document().get(k_root, theirs)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return 3;
            }
            readable(ws.notify_fd(), 100);
            ws.refresh();
        }
        return ws.document().keys(k_root).size() == 2 ? 0 : 4;
    };
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(run("child", "parent"));
    }
    int mine = run("parent", "child");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(mine, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto w = open();
    EXPECT_EQ(w->document().to_json(), R"({"child":true,"parent":true})");
}

// Whether a file's writer runs is told by its exclusive lock; what the probe cannot tell
// counts as running, so that a live replica's files are never taken for leftovers.
TEST_F(PersistTest, WriterProbeTakesOnlyAnExclusiveLockOrAMissingFileAsAnAnswer) {
    using velm_crdt::detail::Writer;
    using velm_crdt::detail::writer_of;
    fs::path locked = dir_ / "locked";
    fs::path free = dir_ / "free";
    fs::path loop = dir_ / "loop";
    std::ofstream(locked) << "x";
    std::ofstream(free) << "x";
    fs::create_symlink(loop, loop);
    fs::path probed = dir_ / "probed";
    std::ofstream(probed) << "x";
    velm_crdt::detail::UniqueFd holder(::open(locked.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    // Another reader in the middle of its own probe.
    velm_crdt::detail::UniqueFd prober(::open(probed.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(prober.get(), LOCK_SH | LOCK_NB), 0);
    struct Case {
        fs::path path;
        Writer expected;
    } cases[] = {
        {locked, Writer::Running},          {free, Writer::Exited},  {probed, Writer::Exited},
        {dir_ / "missing", Writer::Exited}, {loop, Writer::Running},  // cannot be opened: unknown
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writer_of(c.path), c.expected) << c.path;
    }
    // The probe itself leaves no lock behind that would stand in a writer's way.
    velm_crdt::detail::UniqueFd writer(::open(free.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_EQ(::flock(writer.get(), LOCK_EX | LOCK_NB), 0);
}

// A log is created and locked under a temporary name and only then renamed into place, so no
// other replica ever sees it unlocked (and takes it for a finished one) while its writer runs.
TEST_F(PersistTest, ALogAppearsUnderItsNameOnlyOnceLocked) {
    velm_crdt::detail::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(::inotify_add_watch(watch.get(), dir_.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    auto w = open();
    put(*w, "k", 1);
    ASSERT_TRUE(w->compact().ok());
    std::vector<std::pair<std::string, std::uint32_t>> log_events;
    alignas(inotify_event) char buf[8192];
    for (ssize_t n; (n = ::read(watch.get(), buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            std::string name = e->len ? e->name : "";
            if (name.ends_with(".log")) {
                log_events.emplace_back(name, e->mask & (IN_CREATE | IN_MOVED_TO));
            }
            p += sizeof(inotify_event) + e->len;
        }
    }
    ASSERT_EQ(log_events.size(), 2u);  // the first log and the one after the compaction
    for (const auto& [name, mask] : log_events) {
        EXPECT_EQ(mask, std::uint32_t{IN_MOVED_TO}) << name;
        EXPECT_EQ(velm_crdt::detail::writer_of(dir_ / name) == velm_crdt::detail::Writer::Running,
                  name == log_events.back().first)
            << name;
    }
}

// A replica that compacted twice and wrote on, then exited: damage to its latest snapshot costs
// nothing, since the snapshot before it and the logs after that are still there.
TEST_F(PersistTest, DamagedSnapshotFallsBackToTheGenerationBefore) {
    struct Damage {
        const char* what;
        std::function<void(std::vector<char>&)> apply;
    } damages[] = {
        {"one bit flipped in the middle", [](auto& b) { b[b.size() / 2] ^= 0x10; }},
        {"one bit flipped in the checksum", [](auto& b) { b[9] ^= 0x01; }},
        {"last byte dropped", [](auto& b) { b.pop_back(); }},
        {"cut in half", [](auto& b) { b.resize(b.size() / 2); }},
        {"emptied", [](auto& b) { b.clear(); }},
    };
    // Compacted once (the log before the snapshot is the generation before it) or twice.
    for (int compactions : {1, 2}) {
        for (const auto& d : damages) {
            SCOPED_TRACE(std::string(d.what) + ", compacted " + std::to_string(compactions));
            clear();
            std::string writer;
            {
                auto w = open();
                writer = velm_crdt::detail::hex(w->document().actor());
                for (int i = 0; i < 90; ++i) {
                    put(*w, "k" + std::to_string(i), i);
                    if (i == 19 || (i == 39 && compactions == 2)) {
                        ASSERT_TRUE(w->compact().ok());
                    }
                }
            }
            // The latest snapshot and the one before it.
            ASSERT_EQ(files(".snapshot").size(), static_cast<std::size_t>(compactions));
            std::string latest_name = writer + "-" + std::to_string(compactions) + ".snapshot";
            fs::path latest = dir_ / latest_name;
            ASSERT_TRUE(fs::exists(latest));
            auto bytes = read_all(latest);
            d.apply(bytes);
            write_all(latest, bytes);

            testing::internal::CaptureStderr();
            auto w = open();
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(w->document().keys(k_root).size(), 90u);
            EXPECT_EQ(w->document().queued_changes(), 0u);
            ASSERT_FALSE(w->problems().empty());
            EXPECT_NE(w->problems()[0].find(latest_name + " is damaged"), std::string::npos)
                << w->problems()[0];
            EXPECT_EQ(files(".corrupt"), std::vector<std::string>{latest_name + ".corrupt"});
            w.reset();
            auto again = open();
            EXPECT_EQ(again->document().keys(k_root).size(), 90u);
            EXPECT_TRUE(again->problems().empty()) << again->problems()[0];
        }
    }

    // Both snapshots damaged: the logs' changes after them cannot be applied, and the reason
    // names the files they depended on.
    clear();
    {
        auto w = open();
        for (int i = 0; i < 90; ++i) {
            put(*w, "k" + std::to_string(i), i);
            if (i == 19 || i == 39) {
                ASSERT_TRUE(w->compact().ok());
            }
        }
    }
    for (const auto& name : files(".snapshot")) {
        auto bytes = read_all(dir_ / name);
        bytes[bytes.size() / 2] ^= 0x10;
        write_all(dir_ / name, bytes);
    }
    testing::internal::CaptureStderr();
    auto w = open();
    testing::internal::GetCapturedStderr();
    EXPECT_LT(w->document().keys(k_root).size(), 90u);
    bool named = false;
    for (const auto& p : w->problems()) {
        named = named || (p.find("cannot be applied") != std::string::npos &&
                          p.find(".snapshot") != std::string::npos);
    }
    EXPECT_TRUE(named);
    // Nothing of others is removed while changes wait for what is missing; this replica's own
    // snapshots still do not pile up.
    EXPECT_EQ(files(".corrupt").size(), 2u);
    auto logs_before = files(".log");
    for (int i = 0; i < 4; ++i) {
        put(*w, "more" + std::to_string(i), i);
        ASSERT_TRUE(w->compact().ok());
    }
    std::string mine = velm_crdt::detail::hex(w->document().actor());
    std::size_t own_snapshots = 0;
    for (const auto& name : files(".snapshot")) {
        own_snapshots += name.starts_with(mine);
    }
    EXPECT_EQ(own_snapshots, 2u);
    for (const auto& name : logs_before) {
        if (!name.starts_with(mine)) {
            EXPECT_TRUE(fs::exists(dir_ / name)) << name;
        }
    }
}

// Temporary files of replicas that have exited go at the next open; a running replica's stay.
TEST_F(PersistTest, OpenRemovesTemporaryFilesOfExitedReplicasOnly) {
    auto live = open();
    std::string alive = velm_crdt::detail::hex(live->document().actor());
    std::string gone(32, 'e');
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {gone + "-3.snapshot.tmp", true},
        {gone + "-0.log.tmp", true},
        {gone + ".snapshot.tmp", true},
        {alive + "-7.snapshot.tmp", false},
        {"notes.tmp", false},  // not the workspace's
    };
    for (const auto& c : cases) {
        std::ofstream(dir_ / c.name) << "partial";
    }
    auto other = open();
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed) << c.name;
    }
}

// A compaction that cannot write its snapshot (here: the file size limit stands in for a full
// disk) leaves no temporary file, and the changes flushed before and after it are on disk.
TEST_F(PersistTest, FailedCompactionLeavesNoTemporaryFileAndFlushesStillHold) {
    {
        auto w = open();
        // Text that packs badly, so the snapshot is as large as the log.
        std::string text;
        std::uint32_t x = 12345;
        for (int i = 0; i < 200000; ++i) {
            x = x * 1103515245u + 12345u;
            text.push_back(static_cast<char>('!' + (x >> 16) % 90));
        }
        auto obj = w->document().put_object(k_root, "big", Kind::Text).value();
        ASSERT_TRUE(w->document().splice_text(obj, 0, 0, text).ok());
        ASSERT_TRUE(w->flush().ok());
    }
    int status = in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 << 10, 64 << 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto opened = Workspace::open(dir_);
        if (!opened.ok()) {
            return 1;
        }
        Workspace& w = *opened.value();
        (void)w.document().put(k_root, "before", Value::int64(1));
        if (!w.flush().ok()) {
            return 2;
        }
        auto st = w.compact();
        if (st.ok() || st.error().find(".tmp") == std::string::npos) {
            return 3;
        }
        for (const auto& e : fs::directory_iterator(dir_)) {
            if (e.path().extension() == ".tmp") {
                return 4;
            }
        }
        (void)w.document().put(k_root, "after", Value::int64(2));
        return w.flush().ok() ? 0 : 5;
    });
    EXPECT_EQ(status, 0);
    auto w = open();
    EXPECT_EQ(w->document().length(w->document().get(k_root, "big")->obj), 200000u);
    EXPECT_EQ(w->document().get(k_root, "before")->i, 1);
    EXPECT_EQ(w->document().get(k_root, "after")->i, 2);
    EXPECT_TRUE(files(".tmp").empty());

    // A flush whose log grew enough to start a compaction answers for its own append, even
    // when the compaction fails (here: its temporary name is taken by a folder).
    for (int generation = 1; generation <= 3; ++generation) {
        fs::create_directory(dir_ / (velm_crdt::detail::hex(w->document().actor()) + "-" +
                                     std::to_string(generation) + ".snapshot.tmp"));
    }
    auto obj = w->document().put_object(k_root, "large", Kind::Text).value();
    ASSERT_TRUE(w->document().splice_text(obj, 0, 0, std::string((4u << 20) + 4096, 'x')).ok());
    testing::internal::CaptureStderr();
    auto st = w->flush();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(st.ok()) << st.error();
    ASSERT_FALSE(w->problems().empty());
    EXPECT_NE(w->problems().back().find("compaction failed"), std::string::npos);
    w.reset();
    auto reopened = open();
    EXPECT_EQ(reopened->document().length(reopened->document().get(k_root, "large")->obj),
              std::size_t{(4u << 20) + 4096});
}

// A process forked after the open shares the replica's actor: its writes would collide with
// the parent's, so they are refused, and the parent's all survive.
TEST_F(PersistTest, AForkedProcessCannotWriteTheParentsReplica) {
    auto w = open();
    put(*w, "before", 0);
    int status = in_child([&] {
        (void)w->document().put(k_root, "child", Value::int64(1));
        auto st = w->flush();
        bool refused = !st.ok() && st.error().find("fork") != std::string::npos;
        bool compaction_refused = !w->compact().ok();
        return refused && compaction_refused ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    for (int i = 0; i < 20; ++i) {
        put(*w, "parent" + std::to_string(i), i);
    }
    w.reset();
    auto fresh = open();
    EXPECT_EQ(fresh->document().keys(k_root).size(), 21u);
    EXPECT_FALSE(fresh->document().get(k_root, "child"));
}

// A folder the user may read but not write opens read-only, says so, and refuses to save.
TEST_F(PersistTest, ReadOnlyFolderOpensReadOnly) {
    {
        auto w = open();
        put(*w, "kept", 1);
    }
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    for (const auto& e : fs::directory_iterator(dir_)) {
        fs::permissions(e.path(), fs::perms::others_read, fs::perm_options::add);
    }
    auto names_before = files("");
    int status = in_child([&] {
        // Permissions do not bind the superuser: read as nobody then.
        if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) {
            return 10;
        }
        auto opened = Workspace::open(dir_);
        if (!opened.ok()) {
            return 1;
        }
        Workspace& w = *opened.value();
        if (!w.read_only() || w.read_only_reason().find("read-only") == std::string::npos) {
            return 2;
        }
        if (!w.document().get(k_root, "kept") || !w.flush().ok()) {
            return 3;
        }
        (void)w.document().put(k_root, "new", Value::int64(2));
        auto st = w.flush();
        if (st.ok() || st.error().find("read-only") == std::string::npos) {
            return 4;
        }
        return w.compact().ok() ? 5 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(files(""), names_before);
}

}  // namespace
