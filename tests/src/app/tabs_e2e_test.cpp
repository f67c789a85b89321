// The tabs end to end on the real program, offscreen: type a query and run it with the keyboard,
// sort by clicking a header, open a table from the schema tree and read its Data and Structure
// tabs. Each flow ends with an accessibility dump checked against the nodes it must hold and a
// PNG (light and dark), kept in the build tree for a person to look at.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell_layout.h"
#include "app/shell_metrics.h"
#include "ui/text_render.h"
#include "ui/theme.h"

// Drives the built program as a child process and judges it by the files it leaves behind. A test
// writes a script of clicks, keys and captures, `run` spawns the program with that script named in
// its environment and waits for it, and the test then reads the JSON dumps and the PNGs. Dumps go
// to a scratch directory removed after the test, images to an output directory that stays. Runs
// within one test need different names, or they would share a workspace.
extern char** environ;

namespace db_client::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Must stay free of double quotes and line breaks, because it is placed between quotes in the
// script's `type` command.
constexpr const char* k_query =
    "SELECT name, duration_ms, unit_price FROM tracks ORDER BY track_id";

struct RunResult {
    // -1 stands for a run without an exit code: the spawn failed, or a signal ended the child, as
    // the timeout does. Comparing with 0 catches these too.
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, so a missing dump shows up later as JSON
// that fails to parse.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The parameter is the theme name. It reaches the program through VELM_THEME and ends each image
// name, so the light and dark runs do not overwrite each other's pictures.
class TabsE2eTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        out_dir_ = fs::path(VELM_E2E_OUT);
        fs::create_directories(out_dir_);
        std::string pattern = (fs::temp_directory_path() / "db-tabs-e2e-XXXXXX").string();
        // mkdtemp fills in the X characters in place, so it needs a writable buffer, and
        // `scratch_` is set only once the directory exists.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override {
        // With an error_code, remove_all reports a failed removal instead of throwing, so
        // leftovers cannot fail the test.
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
    std::string theme() const { return GetParam(); }
    fs::path png(const std::string& name) const {
        return out_dir_ / (name + "_" + theme() + ".png");
    }
    fs::path dump(const std::string& name) const { return scratch_ / (name + ".json"); }

    // Runs the program on `script` in a fresh workspace; stops it after two minutes.
    RunResult run(const std::string& name, const std::string& script) {
        const fs::path dir = scratch_ / name;
        fs::create_directories(dir / "workspace");
        const fs::path script_path = dir / "script";
        std::ofstream(script_path) << script;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string_view v(*e);
            // Dropping these inherited settings keeps the caller's own theme, workspace or display
            // platform from changing the result.
            if (v.starts_with("DB_CLIENT_") || v.starts_with("VELM_") ||
                v.starts_with("QT_QPA_PLATFORM=")) {
                continue;
            }
            env.emplace_back(v);
        }
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("VELM_THEME=" + theme());
        env.push_back("VELM_WORKSPACE=" + (dir / "workspace").string());
        env.push_back("VELM_SCRIPT=" + script_path.string());
        env.push_back("XDG_RUNTIME_DIR=" + dir.string());
        env.push_back("XDG_STATE_HOME=" + dir.string());
        // posix_spawn wants char pointers ended by a null. They point into the strings of `env`,
        // so `env` must be complete by now: a later push_back could move the strings and leave the
        // pointers dangling.
        std::vector<char*> envp;
        for (std::string& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        const std::string out_path = (dir / "stdout").string();
        const std::string err_path = (dir / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Output goes to files rather than pipes, so the child cannot block on a full pipe while
        // the parent only polls for its exit.
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0644);
        std::string binary = VELM_DB_CLIENT;
        char* argv[] = {binary.data(), nullptr};
        pid_t pid = 0;
        RunResult r;
        if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return r;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        // With WNOHANG waitpid returns 0 while the child still runs, which leaves room to check
        // the deadline between polls. Once the child has ended, the same call reaps it and fills
        // `status`.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                // The blocking wait after the kill reaps the child, so no zombie is left, and
                // gives `status` its final value.
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out_path);
        r.err = slurp(err_path);
        return r;
    }

    fs::path out_dir_;
    fs::path scratch_;
};

// Searches depth first, a parent before its children, and returns the first match. The pointer
// refers into the tree passed in, so that tree must outlive it. A dump that failed to parse is not
// an object and gives null.
const json* find_id(const json& node, std::string_view id) {
    if (!node.is_object())
        return nullptr;
    auto own = node.find("id");
    if (own != node.end() && own->is_string() && own->get<std::string>() == id)
        return &node;
    auto children = node.find("children");
    if (children == node.end() || !children->is_array())
        return nullptr;
    for (const json& c : *children) {
        if (const json* f = find_id(c, id))
            return f;
    }
    return nullptr;
}

// Accepts two shapes: an array of names, where being listed is enough, or an object of flags,
// where the flag must be true. So ["focused"] and {"focused": true} both count, while {"focused":
// false} does not.
bool has_state(const json& node, const std::string& state) {
    const json states = node.value("states", json());
    if (states.is_array()) {
        for (const json& s : states)
            if (s.is_string() && s.get<std::string>() == state)
                return true;
        return false;
    }
    return states.is_object() && states.value(state, false);
}

json read_dump(const fs::path& p) {
    // The last argument turns exceptions off, so bad or empty text gives a discarded value that a
    // test can assert on.
    return json::parse(slurp(p), nullptr, false);
}

// Mean absolute difference of two images over a rectangle, 0 when they are equal there.
double difference(const QImage& a, const QImage& b, QRect r) {
    double sum = 0;
    int n = 0;
    // Samples every second pixel both ways. QRect's bottom and right are inclusive, hence `<=`.
    for (int y = r.top(); y <= r.bottom(); y += 2) {
        for (int x = r.left(); x <= r.right(); x += 2) {
            QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // The channels are added, not averaged: if one sample in ten differs by 30 in each
            // channel, the result is 90 / 10 = 9.
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
            ++n;
        }
    }
    return n ? sum / n : 0;
}

// The fixed size makes the click coordinates valid. The click focuses the editor, Ctrl+A selects
// the old text so that typing replaces it, and the last wait lets the query finish before `status`
// reports on it.
const std::string k_type_and_run =
    std::string("size 1280 800\nwait-idle\nclick 700 110\nkey a ctrl\n") + "type \"" + k_query +
    "\"\nkey Enter ctrl\nwait-idle\nstatus\n";

TEST_P(TabsE2eTest, TypeAQueryAndRunItWithTheKeyboard) {
    RunResult r = run("type", k_type_and_run + "a11y " + dump("type").string() + "\ncapture " +
                                  png("query_typed").string() + "\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("success 15 rows"), std::string::npos) << r.out;
    const json tree = read_dump(dump("type"));
    ASSERT_FALSE(tree.is_discarded());
    // One node stands for the editor.
    EXPECT_EQ(find_id(tree, "sql-editor"), nullptr);
    const json* divider = find_id(tree, "db.query-divider");
    ASSERT_NE(divider, nullptr);
    EXPECT_TRUE(divider->value("value", "").starts_with("Automatic, ")) << divider->dump();
    const json* sql = find_id(tree, "db.editor.sql");
    ASSERT_NE(sql, nullptr);
    EXPECT_EQ(sql->value("value", ""), k_query);
    EXPECT_TRUE(has_state(*sql, "focused")) << sql->dump();
    const json* results = find_id(tree, "db.query-results");
    ASSERT_NE(results, nullptr);
    EXPECT_TRUE(results->value("value", "").starts_with("15 rows \u00b7 ")) << results->dump();
    const json* status = find_id(tree, "db.status");
    ASSERT_NE(status, nullptr);
    EXPECT_NE(status->value("value", "").find("15 rows"), std::string::npos) << status->dump();
    QImage image(QString::fromStdString(png("query_typed").string()));
    EXPECT_EQ(image.width(), 1280);
}

TEST_P(TabsE2eTest, ClickingAHeaderSortsTheQueryGrid) {
    // First run: where the divider (and so the grid) lies for this text.
    RunResult probe = run("probe", k_type_and_run + "a11y " + dump("probe").string() + "\n");
    ASSERT_EQ(probe.status, 0) << probe.out << probe.err;
    const json probed = read_dump(dump("probe"));
    const json* divider = find_id(probed, "db.query-divider");
    ASSERT_NE(divider, nullptr);
    const double divider_y0 = (*divider)["bounds"]["y0"].get<double>();
    velm_ui::text_render::TextRenderer text;
    const double h = text.measure("Ag", 13).height;
    const double grid_top = divider_y0 + 8 + 20 * velm_ui::theme::Theme::light().text_scale;
    const double header_mid = grid_top + std::max(h + 12, 30.0) / 2;
    // Past the row numbers, inside the first column.
    const double x = (*divider)["bounds"]["x0"].get<double>() + 60;
    const std::string click =
        "click " + std::to_string(x) + " " + std::to_string(header_mid) + "\nwait-idle\n";
    RunResult r = run("sort", k_type_and_run + "capture " + png("query_unsorted").string() + "\n" +
                                  click + "capture " + png("query_sorted_asc").string() + "\n" +
                                  click + "capture " + png("query_sorted_desc").string() +
                                  "\na11y " + dump("sort").string() + "\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    QImage unsorted(QString::fromStdString(png("query_unsorted").string()));
    QImage asc(QString::fromStdString(png("query_sorted_asc").string()));
    QImage desc(QString::fromStdString(png("query_sorted_desc").string()));
    ASSERT_FALSE(unsorted.isNull());
    const QRect body(280, static_cast<int>(header_mid + 20), 900, 300);
    EXPECT_GT(difference(unsorted, asc, body), 1.0) << "the rows did not move";
    EXPECT_GT(difference(asc, desc, body), 1.0) << "the second click did not reverse";
    const json tree = read_dump(dump("sort"));
    const json* editor = find_id(tree, "db.editor.sql");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->value("value", ""), k_query);  // a header click is not an edit
    const json* results = find_id(tree, "db.query-results");
    ASSERT_NE(results, nullptr);
    EXPECT_TRUE(results->value("value", "").starts_with("15 rows \u00b7 "));
    const json* query_tab = find_id(tree, "db.tab:query");
    ASSERT_NE(query_tab, nullptr);
    EXPECT_TRUE(has_state(*query_tab, "selected"));
}

TEST_P(TabsE2eTest, OpenATableFromTheTreeAndReadItsDataAndStructure) {
    velm_ui::text_render::TextRenderer text;
    const auto theme = velm_ui::theme::Theme::light();
    const ShellMetrics m = measure_metrics(text, theme);
    // The sample workspace lists three connections; the tree starts below them.
    const double tree_top = 32 + 3 * 44 + 30 + 16;
    const double tree_header = std::max(text.measure("Ag", 10).height + 12, 26.0);
    const double tree_row = std::max(text.measure("Ag", 12.5).height + 8, 24.0);
    // Rows: main, track_catalog (a view), albums, ...
    const double albums_y = tree_top + tree_header + 2.5 * tree_row;
    const Rect main{268, 0, 1280, 800};
    const auto tabs = tab_rects(main, m, false,
                                {text.measure("Query", 13).width, text.measure("Data", 13).width,
                                 text.measure("Structure", 13).width});
    ASSERT_EQ(tabs.size(), 3u);
    auto at = [](Point p) { return std::to_string(p.x) + " " + std::to_string(p.y); };
    const std::string script =
        "size 1280 800\nwait-idle\nclick 100 " + std::to_string(albums_y) + "\nwait-idle\na11y " +
        dump("clicked").string() + "\nclick " + at(tabs[1].rect.center()) +
        "\nwait-idle\ncapture " + png("data_albums").string() + "\na11y " + dump("data").string() +
        "\nclick " + at(tabs[2].rect.center()) + "\nwait-idle\ncapture " +
        png("structure_albums").string() + "\na11y " + dump("structure").string() + "\n";
    RunResult r = run("tree", script);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The click on the table alone shows its rows.
    const json clicked = read_dump(dump("clicked"));
    const json* data_tab = find_id(clicked, "db.tab:data");
    ASSERT_NE(data_tab, nullptr);
    EXPECT_TRUE(has_state(*data_tab, "selected")) << data_tab->dump();
    ASSERT_NE(find_id(clicked, "db.data-results"), nullptr);
    for (const char* name : {"data", "structure"}) {
        const json tree = read_dump(dump(name));
        ASSERT_FALSE(tree.is_discarded());
        // The Query tab's children leave the tree with the tab.
        EXPECT_EQ(find_id(tree, "db.editor.sql"), nullptr) << name;
        EXPECT_EQ(find_id(tree, "db.query-divider"), nullptr) << name;
        const std::string table_id = std::string("db.table:main") + '\0' + "albums";
        const json* table = find_id(tree, table_id);
        ASSERT_NE(table, nullptr) << name;
        EXPECT_TRUE(has_state(*table, "selected")) << table->dump();
        const json* other = find_id(tree, std::string("db.table:main") + '\0' + "artists");
        ASSERT_NE(other, nullptr);
        EXPECT_FALSE(has_state(*other, "selected"));
        const std::string tab_id = std::string("db.tab:") + name;
        const json* tab = find_id(tree, tab_id);
        ASSERT_NE(tab, nullptr) << name;
        EXPECT_TRUE(has_state(*tab, "selected")) << tab->dump();
        const json* panel = find_id(tree, "db.tab-panel");
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->value("label", ""), std::string(name) == "data" ? "Data" : "Structure");
    }
    // The two tabs show different content below the header.
    QImage data(QString::fromStdString(png("data_albums").string()));
    QImage structure(QString::fromStdString(png("structure_albums").string()));
    ASSERT_FALSE(data.isNull());
    ASSERT_FALSE(structure.isNull());
    EXPECT_GT(difference(data, structure, QRect(280, 100, 900, 300)), 1.0);
}

// Each value runs the whole set again, so three tests become six.
INSTANTIATE_TEST_SUITE_P(Themes, TabsE2eTest, ::testing::Values("light", "dark"));

}  // namespace
}  // namespace db_client::app
