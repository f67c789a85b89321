// The launch descriptor's persistence hook: where it opens the workspace folder, and what it
// answers when it cannot.
#include "ui/persist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "crdt/document.h"

namespace {

namespace fs = std::filesystem;

TEST(PersistHook, OpensTheRequestedOrTheEnvironmentsFolder) {
    // A writable array, because mkdtemp replaces the X characters in place and leaves the real
    // path here.
    char tmpl[] = "/tmp/velm-persist-hook-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    fs::path dir = tmpl;
    ::setenv("VELM_WORKSPACE", dir.c_str(), 1);
    std::string error;
    // The request leaves its folder empty, so the environment variable decides.
    auto store = velm_ui::persist::open({"org.example.db-client", {}}, error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(
        store->document().put(velm_crdt::k_root, "k", velm_crdt::Value::boolean(true)).ok());
    ASSERT_TRUE(store->flush(error)) << error;
    // The single put counts as one revision, without an explicit commit.
    EXPECT_EQ(store->revision(), 1u);
    std::size_t logs = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        logs += e.path().extension() == ".log";
    }
    EXPECT_EQ(logs, 1u);
    ::unsetenv("VELM_WORKSPACE");

    // The proc filesystem refuses new folders even to root, so this open fails whoever runs the
    // test.
    auto refused = velm_ui::persist::open({"x", "/proc/velm-no-such-folder"}, error);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(error.empty());
    // The store is closed before its folder is deleted.
    store.reset();
    fs::remove_all(dir);
}

}  // namespace
