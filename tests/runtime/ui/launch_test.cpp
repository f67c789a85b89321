/*
 * Checks how command-line arguments, a remembered window size and environment variables become
 * launch settings. Each parameterised case points the state folder at a private directory, may
 * write a size file there, and then parses its arguments against one fixed descriptor. The
 * workspace test sets the variables itself and reads back the chosen folder.
 */
#include "ui/launch.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <fstream>

namespace velm_ui::launch {
namespace {

namespace fs = std::filesystem;

struct ArgsCase {
    std::vector<const char*> argv;
    const char* remembered;  // contents of the size file, or null for none
    std::vector<std::string> flags;
    std::uint32_t width;
};

class Args : public ::testing::TestWithParam<ArgsCase> {
  protected:
    fs::path dir = fs::temp_directory_path() / ("velm_launch_" + std::to_string(::getpid()));
    void SetUp() override {
        // Starting empty keeps a size written by one case out of the next, which may expect the
        // default.
        fs::remove_all(dir);
        ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_P(Args, FlagsInDescriptorOrderAndTheOpeningWidth) {
    const ArgsCase& c = GetParam();
    Descriptor d;
    d.application_id = "org.velm.launch-test";
    d.flags = {"--empty", "--status", "--connect", "--confirm"};
    d.default_size = [] { return WindowSize{1280, 800}; };
    if (c.remembered != nullptr) {
        fs::create_directories(state_folder(d.application_id));
        std::ofstream(state_folder(d.application_id) / "window-size") << c.remembered;
    }
    // The parser takes main's non-const argument array; the pointers lead to string literals,
    // which outlive the call.
    std::vector<char*> argv;
    for (const char* a : c.argv)
        argv.push_back(const_cast<char*>(a));
    LaunchArgs args = make_launch_args(d, static_cast<int>(argv.size()), argv.data());
    // Order follows the descriptor, not the command line: "--confirm --empty" comes back as
    // "--empty", "--confirm", and the unknown flag is dropped.
    EXPECT_EQ(args.present_flags, c.flags);
    for (const auto& f : d.flags) {
        bool want = std::find(c.flags.begin(), c.flags.end(), f) != c.flags.end();
        EXPECT_EQ(args.has(f), want) << f;
    }
    EXPECT_FALSE(args.has("--unknown"));
    EXPECT_EQ(args.width, c.width);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Args,
    ::testing::Values(
        ArgsCase{{"app"}, nullptr, {}, 1280},
        ArgsCase{
            {"app", "--confirm", "--empty", "--unknown"}, nullptr, {"--empty", "--confirm"}, 1280},
        ArgsCase{{"app", "--connect"}, "819 600\n", {"--connect"}, 819},
        // A damaged or absurd remembered size falls back to the default.
        ArgsCase{{"app"}, "wide\n", {}, 1280}, ArgsCase{{"app"}, "20 20\n", {}, 1280}));

TEST(WorkspaceFolder, EnvironmentThenDataHome) {
    ::setenv("VELM_WORKSPACE", "/tmp/velm-ws", 1);
    EXPECT_EQ(workspace_folder("org.x"), fs::path("/tmp/velm-ws"));
    ::unsetenv("VELM_WORKSPACE");
    ::setenv("XDG_DATA_HOME", "/tmp/velm-data", 1);
    // The first variable names the folder itself, while the data home gets the application id and
    // "workspace" appended.
    EXPECT_EQ(workspace_folder("org.x"), fs::path("/tmp/velm-data/org.x/workspace"));
}

}  // namespace
}  // namespace velm_ui::launch
