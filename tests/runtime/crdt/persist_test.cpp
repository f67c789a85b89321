// The workspace folder: replicas sharing a folder converge, torn and corrupt logs lose nothing
// written before the damage, and compaction never drops a change a lagging replica lacks.
#include "crdt/persist.h"

#include "ui/launch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using velm_crdt::k_root;
using velm_crdt::Kind;
using velm_crdt::Value;
using velm_ui::persist::Workspace;

class PersistTest : public testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/velm-persist-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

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
        return out;
    }
    static void put(Workspace& w, const char* key, std::int64_t v) {
        ASSERT_TRUE(w.document().put(k_root, key, Value::int64(v)).ok());
        std::string error;
        ASSERT_TRUE(w.flush(error)) << error;
    }
    static bool readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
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
    std::string error;
    ASSERT_TRUE(b->flush(error)) << error;
    a->refresh();
    ASSERT_TRUE(a->document().splice_text(text, 8, 0, ";").ok());
    ASSERT_TRUE(a->flush(error));
    b->refresh();
    EXPECT_EQ(b->document().text(text), "select 1;");
    EXPECT_EQ(a->document().to_json(), b->document().to_json());
    EXPECT_EQ(a->document().heads(), b->document().heads());
    EXPECT_FALSE(a->refresh());

    a.reset();
    b.reset();
    auto c = open();
    EXPECT_EQ(c->document().to_json(), R"({"from_a":1,"sql":"select 1;"})");
    // Everything of the replicas that exited is folded into this one's snapshot.
    EXPECT_EQ(files(".log").size(), 1u);
    EXPECT_EQ(files(".snapshot").size(), 1u);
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
    auto log_bytes = fs::file_size(log);
    std::vector<char> whole(log_bytes);
    std::ifstream(log, std::ios::binary)
        .read(whole.data(), static_cast<std::streamsize>(log_bytes));
    fs::path copy = dir_.string() + "-orig";
    fs::copy_file(log, copy);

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
        for (const auto& e : fs::directory_iterator(dir_)) {
            fs::remove(e.path());
        }
        std::ofstream(log, std::ios::binary).write(whole.data(), static_cast<std::streamsize>(cut));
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

    // A flipped byte inside the second record: the first record's change is kept.
    for (const auto& e : fs::directory_iterator(dir_)) {
        fs::remove(e.path());
    }
    fs::copy_file(copy, log);
    fs::remove(copy);
    std::vector<char> bad = whole;
    bad[bad.size() - 3] ^= 0x40;
    std::ofstream(log, std::ios::binary)
        .write(bad.data(), static_cast<std::streamsize>(bad.size()));
    testing::internal::CaptureStderr();
    auto w = open();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("checksum"), std::string::npos);
    EXPECT_EQ(w->document().keys(k_root), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(files(".corrupt").size(), 1u);
}

TEST_F(PersistTest, CompactionKeepsWhatALaggingReplicaHasNotSeen) {
    auto a = open();
    auto b = open();
    {
        auto c = open();
        put(*c, "from_exited", 7);
    }
    put(*a, "from_a", 1);
    // b has read nothing yet; a folds the exited replica's log into its snapshot, deletes it,
    // and starts a new log of its own.
    ASSERT_TRUE(a->compact().ok());
    EXPECT_EQ(files(".log").size(), 2u);
    b->refresh();
    EXPECT_EQ(b->document().to_json(), R"({"from_a":1,"from_exited":7})");
    put(*a, "after", 2);
    b->refresh();
    EXPECT_EQ(b->document().to_json(), a->document().to_json());
    EXPECT_EQ(b->document().heads(), a->document().heads());
}

TEST_F(PersistTest, LaunchHookFindsTheFolder) {
    ::setenv("VELM_WORKSPACE", dir_.c_str(), 1);
    std::string error;
    auto store = velm_ui::persist::open({"org.example.db-client", {}}, error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->document().put(k_root, "k", Value::boolean(true)).ok());
    ASSERT_TRUE(store->flush(error)) << error;
    EXPECT_EQ(store->revision(), 1u);
    EXPECT_EQ(files(".log").size(), 1u);

    ::unsetenv("VELM_WORKSPACE");
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string saved = xdg ? xdg : "";
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(velm_ui::persist::workspace_folder("org.example.db-client"),
              fs::path("/data/org.example.db-client/workspace"));
    if (xdg) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    auto refused = velm_ui::persist::open({"x", "/proc/velm-no-such-folder"}, error);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(error.empty());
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
        std::string error;
        if (!ws.flush(error)) {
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

}  // namespace
