#include "ui/automation.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "test_root.h"
#include "ui/app.h"
#include "ui/host.h"
#include "ui/launch.h"
#include "ui/theme.h"

namespace velm_ui {
namespace {

namespace fs = std::filesystem;

// Runs `script` through run() exactly as VELM_SCRIPT does for an application, and lets the
// test look at the root while it still exists (from an extra automation command).
class Scripted : public ::testing::Test {
  protected:
    fs::path dir;
    test::TestRoot seen;  // a copy of the root's state taken by the "inspect" command

    void SetUp() override {
        // The process id and test name keep concurrent runs apart. Parameterised test names
        // contain a slash, so the path can be nested and needs create_directories below.
        dir = fs::temp_directory_path() /
              ("velm_automation_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        // The handler captures this fixture, so it may run only during the test that registered
        // it. Its cast relies on run() installing a TestRoot.
        automation::register_command("inspect", [this](host::Host& h, const auto&) {
            auto* r = static_cast<test::TestRoot*>(h.root());
            seen.presses = r->presses;
            seen.keys = r->keys;
            seen.name = r->name;
            seen.pointer = r->pointer;
            return automation::CommandOutcome::success("inspected");
        });
    }
    void TearDown() override {
        ::unsetenv("VELM_SCRIPT");
        fs::remove_all(dir);
    }

    int run(const std::string& script, std::string* out = nullptr, std::string* err = nullptr) {
        fs::path path = dir / "script.txt";
        // The temporary stream closes at the end of this statement, so the script is fully on disk
        // before the launcher starts.
        std::ofstream(path) << script;
        ::setenv("VELM_SCRIPT", path.c_str(), 1);
        launch::Descriptor d;
        d.application_id = "org.velm.automation-test";
        d.flags = {"--empty"};
        d.root_view = [](const launch::LaunchArgs&) { return std::make_unique<test::TestRoot>(); };
        d.setup = [](app::App& app) { app.set_window_title("Automation test"); };
        d.default_size = [] { return launch::WindowSize{400, 300}; };
        char arg0[] = "automation_test";
        char* argv[] = {arg0, nullptr};
        // Setting VELM_TEST_NO_CAPTURE lets output through to the terminal, but both strings then
        // stay empty and tests that search them fail.
        const bool capture = std::getenv("VELM_TEST_NO_CAPTURE") == nullptr;
        if (capture) {
            ::testing::internal::CaptureStdout();
            ::testing::internal::CaptureStderr();
        }
        int status = launch::run(std::move(d), 1, argv);
        // Both captures are ended even if the caller wants neither, because GoogleTest allows one
        // capturer per stream at a time.
        std::string o = capture ? ::testing::internal::GetCapturedStdout() : "";
        std::string e = capture ? ::testing::internal::GetCapturedStderr() : "";
        if (out)
            *out = o;
        if (err)
            *err = e;
        return status;
    }
};

TEST_F(Scripted, DrivesKeysPointerAndSemanticRequests) {
    std::string out;
    int status =
        run("# a comment line\n"
            "size 400 300\n"
            "wait-idle 2000\n"
            "move 5 6\n"
            "click 30 30\n"
            "click 300 200 right\n"
            "key Enter\n"
            "key n ctrl\n"
            "type \"h\\u00e9 \"\n"
            "semantic t.button default\n"
            "semantic t.nothing press\n"
            "semantic t.name set-value \"Ada Lovelace\"\n"
            "inspect\n",
            &out);
    EXPECT_EQ(status, 0) << out;
    // The left click at 30,30 and the semantic default action press the button once each; the
    // right click at x 300 is beyond its edge at 140.
    EXPECT_EQ(seen.presses, 2);
    EXPECT_EQ(seen.keys, "<Enter>^nhé ");
    EXPECT_EQ(seen.name, "Ada Lovelace");
    EXPECT_EQ(seen.pointer, (Point{300, 200}));
    // The three semantic requests in order. A refused one is an answer, not a failure: the script
    // goes on and still exits 0.
    EXPECT_NE(out.find("taken\nrefused\ntaken\n"), std::string::npos) << out;
    // One line per command (the comment prints nothing).
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 12) << out;
}

// A script's sleep waits for time to pass without spinning, so an idle scripted window costs
// no processor time and can be measured idle.
TEST_F(Scripted, SleepWaitsWithoutSpinning) {
    auto cpu = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    std::string out;
    double before = 0, during = 0;
    automation::register_command("cpu-mark", [&](host::Host&, const auto&) {
        before = cpu();
        return automation::CommandOutcome::success("marked");
    });
    automation::register_command("cpu-read", [&](host::Host&, const auto&) {
        during = cpu() - before;
        return automation::CommandOutcome::success("read");
    });
    int status = run("wait-idle 2000\ncpu-mark\nsleep 1000\ncpu-read\n", &out);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("slept 1000 ms"), std::string::npos) << out;
    // Spinning costs the whole second; a wait costs a few wake-ups.
    EXPECT_LT(during, 0.3) << "the sleep used " << during << " s of processor time";
}

TEST_F(Scripted, CapturesThePaintedWindowAndDumpsTheTree) {
    fs::path png = dir / "shot.png";
    fs::path tree = dir / "tree.json";
    // The paths are unquoted, so a space in the temporary folder's path would split them into
    // separate words.
    int status = run("size 400 300\ncapture " + png.string() + "\na11y " + tree.string() + "\n");
    ASSERT_EQ(status, 0);
    QImage img(QString::fromStdString(png.string()));
    ASSERT_FALSE(img.isNull());
    // Under QT_SCALE_FACTOR the capture has the window's physical size.
    const int s = static_cast<int>(qEnvironmentVariableIntValue("QT_SCALE_FACTOR")) > 1
                      ? qEnvironmentVariableIntValue("QT_SCALE_FACTOR")
                      : 1;
    EXPECT_EQ(img.width(), 400 * s);
    const theme::Theme& t = theme::current();
    // This point is inside the button but left of and below the label area scanned next, so it
    // shows plain fill.
    QColor button = img.pixelColor(25 * s, 50 * s);
    EXPECT_EQ(button, QColor(t.control.r(), t.control.g(), t.control.b()));
    // Text was drawn: the label area holds light pixels on the button fill.
    int light = 0;
    for (int x = 34 * s; x < 120 * s; ++x) {
        for (int y = 30 * s; y < 48 * s; ++y)
            light += img.pixelColor(x, y).lightness() > 200 ? 1 : 0;
    }
    EXPECT_GT(light, 20);

    std::ifstream in(tree);
    nlohmann::json j = nlohmann::json::parse(in);
    EXPECT_EQ(j["role"], "window");
    EXPECT_EQ(j["label"], "Automation test");
    // The window node carries the title set in run(); the root view's own node is its first child.
    const auto& group = j["children"][0];
    EXPECT_EQ(group["label"], "Test root");
    EXPECT_EQ(group["children"][0]["id"], "t.button");
    EXPECT_EQ(group["children"][0]["bounds"]["x1"], 140);
    // The group is const, and looking up a missing key in const JSON is undefined, so the dump
    // must write an explicit null here.
    EXPECT_EQ(group["children"][2]["value"], nullptr) << "protected values are never dumped";
    EXPECT_EQ(group["children"][3]["states"][0], "disabled");
}

struct FailCase {
    const char* script;
    const char* message;
};

class ScriptFailures : public Scripted, public ::testing::WithParamInterface<FailCase> {};

TEST_P(ScriptFailures, FirstFailureExitsOneWithItsError) {
    std::string out, err;
    int status = run(std::string("size 300 200\n") + GetParam().script + "\ninspect\n", &out, &err);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
    EXPECT_EQ(out.find("inspected"), std::string::npos) << "commands after a failure never run";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptFailures,
    ::testing::Values(FailCase{"frobnicate", "script.txt:2: unknown command \"frobnicate\""},
                      FailCase{"click ten 10", "click: usage"},
                      FailCase{"key Hyper", "unknown key"},
                      FailCase{"type \"open", "unterminated string"},
                      FailCase{"semantic t.button smash", "semantic: usage"},
                      FailCase{"capture /nonexistent/dir/x.png", "cannot write"},
                      FailCase{"status", "the window shows no status"}));

TEST(SplitLine, WordsStringsAndComments) {
    std::string err;
    auto w = automation::split_line("type \"a b\" c # rest", err);
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, (std::vector<std::string>{"type", "a b", "c"}));
    w = automation::split_line("  # only a comment", err);
    ASSERT_TRUE(w);
    // A comment-only line succeeds with no words, which differs from the empty result of a syntax
    // error.
    EXPECT_TRUE(w->empty());
    w = automation::split_line("type \"#not a comment\\n\\ud83d\\ude00\"", err);
    ASSERT_TRUE(w);
    // Inside quotes the hash is kept, and the surrogate pair joins into one character of four
    // UTF-8 bytes.
    EXPECT_EQ((*w)[1], "#not a comment\n\xf0\x9f\x98\x80");
    // Half a surrogate pair encodes no character, so the line is rejected.
    EXPECT_FALSE(automation::split_line("type \"\\ud83d\"", err));
    EXPECT_FALSE(automation::split_line("type \"a\"b", err));
}

TEST(RegisterCommand, BuiltinsCannotBeReplaced) {
    auto h = [](host::Host&, const std::vector<std::string>&) {
        return automation::CommandOutcome::success("x");
    };
    EXPECT_FALSE(automation::register_command("capture", h));
    EXPECT_TRUE(automation::register_command("x-extra", h));
}

}  // namespace
}  // namespace velm_ui
