// The launch matrix: which flags and variables give which starting state.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "app/launch.h"
#include "core_fixture.h"
#include "ui/app.h"
#include "ui/wake_internal.h"

namespace db_client::app {
namespace {

using testing::launch_args;

// Builds the app from launch flags, a window width and variables, and compares the state it starts
// in with a table. The defaults of the expectation describe a plain launch of the sample, so a row
// states just what differs from it. The matrix test passes each row to build_root() and reads
// optional expectations that are absent from a reference sample app. The remaining tests cover the
// parts around this: which flag decides the mode, how variables are read from the process, UTF-8
// checking, the set-up of the runtime's app, waking the window and the fresh root.
struct Expect {
    bool sample = true;
    bool navigator_open = true;
    bool dialog_open = false;
    std::optional<std::string> pending;
    std::optional<db::Status> status;  // absent: the start-up query's Success
    db::ResultTab tab = db::ResultTab::Query;
    std::optional<std::string> relation;  // absent: the sample's own selection
    bool pinned = false;
    bool page_loaded = false;
};

// One row of the matrix. An absent width means that the launch gives none, and a default
// environment means that no variable is set.
struct LaunchCase {
    const char* name;
    std::vector<std::string> flags;
    std::optional<std::uint32_t> width;
    LaunchEnvironment env;
    Expect expect;
};

template <class T, class F>
T with(F change) {
    // Value-initialised, so the members that the change does not touch keep their defaults. This
    // lets a table row alter single fields inside an expression.
    T value{};
    change(value);
    return value;
}

LaunchEnvironment all_variables() {
    return with<LaunchEnvironment>([](LaunchEnvironment& v) {
        v.table = "tracks";
        v.tab = "data";
        v.modal = "";
        v.error = "";
        v.confirm = "";
    });
}

std::vector<LaunchCase> launch_cases() {
    using E = Expect;
    using V = LaunchEnvironment;
    // Made once as a string because two rows compare against it. Lambdas may capture it by
    // reference, since with() runs them before this function returns.
    const std::string error(k_preset_error);
    // Shared by the rows that start empty: such a window ran no start-up query, so its status is
    // the ready one and not a success.
    const auto not_sample = [](E& e) {
        e.sample = false;
        e.status = db::Status::ready();
    };
    return {
        {"no flag, no width", {}, std::nullopt, {}, {}},
        {"width 820 opens the navigator", {}, 820, {}, {}},
        {"width 819 closes it", {}, 819, {}, with<E>([](E& e) { e.navigator_open = false; })},
        {"empty wins over connect",
         {"--connect", "--empty"},
         std::nullopt,
         {},
         with<E>(not_sample)},
        {"empty ignores every variable", {"--empty"}, 600, all_variables(), with<E>([&](E& e) {
             // At 600 the window is below the 820 from which the navigator opens, so the width
             // still counts in an empty launch while the variables do not.
             not_sample(e);
             e.navigator_open = false;
         })},
        {"connect comes before confirm",
         {"--confirm", "--connect"},
         std::nullopt,
         {},
         with<E>([](E& e) { e.dialog_open = true; })},
        {"status pins the bubble", {"--status"}, std::nullopt, {}, with<E>([](E& e) {
             // The pin is the sole difference from a plain launch; the sample, its status and the
             // tab stay as they are.
             e.pinned = true;
         })},
        {"confirm", {"--confirm"}, std::nullopt, {}, with<E>([](E& e) {
             // This statement goes with the flag. The variable gives a different one, "DELETE FROM
             // tracks", which is how the rows tell the two sources apart.
             e.pending = "DROP TABLE albums;";
         })},
        {"the confirm flag replaces the variable's statement",
         {"--confirm"},
         std::nullopt,
         with<V>([](V& v) { v.confirm = "yes"; }),
         with<E>([](E& e) { e.pending = "DROP TABLE albums;"; })},
        {"confirm variable",
         {},
         std::nullopt,
         with<V>([](V& v) { v.confirm = ""; }),
         with<E>([](E& e) { e.pending = "DELETE FROM tracks"; })},
        {"modal variable", {}, std::nullopt, with<V>([](V& v) { v.modal = ""; }), with<E>([](E& e) {
             e.dialog_open = true;
         })},
        {"empty error variable still sets the error",
         {},
         std::nullopt,
         with<V>([](V& v) { v.error = ""; }),
         with<E>([&](E& e) { e.status = db::Status::error(error); })},
        {"Data with a capital D is the Query tab",
         {},
         std::nullopt,
         with<V>([](V& v) { v.tab = "Data"; }),
         {}},
        {"an empty tab value is the Query tab",
         {},
         std::nullopt,
         with<V>([](V& v) { v.tab = ""; }),
         {}},
        {"data shows the sample's selected relation",
         {},
         std::nullopt,
         with<V>([](V& v) { v.tab = "data"; }),
         with<E>([](E& e) {
             // No relation is set here, so the one expected is the sample's own; choosing the tab
             // is enough to load its page.
             e.tab = db::ResultTab::Data;
             e.page_loaded = true;
         })},
        {"structure",
         {},
         std::nullopt,
         with<V>([](V& v) { v.tab = "structure"; }),
         with<E>([](E& e) { e.tab = db::ResultTab::Structure; })},
        {"table selects and loads rows",
         {},
         std::nullopt,
         with<V>([](V& v) { v.table = "tracks"; }),
         with<E>([](E& e) {
             // The tab stays on Query: naming a table loads its rows without showing them.
             e.relation = "tracks";
             e.page_loaded = true;
         })},
        {"table and data tab",
         {},
         std::nullopt,
         with<V>([](V& v) {
             v.table = "artists";
             v.tab = "data";
         }),
         with<E>([](E& e) {
             e.tab = db::ResultTab::Data;
             e.relation = "artists";
             e.page_loaded = true;
         })},
        {"unknown table changes nothing",
         {},
         std::nullopt,
         with<V>([](V& v) { v.table = "no_such_table"; }),
         {}},
        {"variables and the status flag together",
         {"--status"},
         1000,
         with<V>([](V& v) {
             // The texts of these two variables do not appear in what is expected. The error gives
             // the preset message and the confirmation its fixed statement.
             v.error = "x";
             v.confirm = "x";
         }),
         with<E>([&](E& e) {
             e.pending = "DELETE FROM tracks";
             e.status = db::Status::error(error);
             e.pinned = true;
         })},
    };
}

TEST(Launch, Matrix) {
    // A plain sample launch supplies the relation and the status that rows leave open, so the
    // table need not repeat the sample's data.
    const auto reference = testing::sample_app();
    const auto& sample_target = reference->session().browse_target();
    ASSERT_TRUE(sample_target.has_value());
    const db::Status sample_status = reference->session().status();
    // Guards the comparisons below: rows without a status of their own expect the kind taken from
    // here.
    ASSERT_EQ(sample_status.kind, db::StatusKind::Success);

    for (const LaunchCase& c : launch_cases()) {
        SCOPED_TRACE(c.name);
        // The variables are passed in as a value, so the rows do not alter the process environment
        // or depend on it.
        const auto app = build_root(launch_args(c.flags, c.width), c.env);
        const db::Session& s = app->session();
        const Expect& e = c.expect;
        EXPECT_EQ(app->sample_mode(), e.sample);
        EXPECT_EQ(app->navigator_open(), e.navigator_open);
        EXPECT_EQ(app->connection_dialog_open(), e.dialog_open);
        EXPECT_EQ(app->pending_destructive(), e.pending);
        // The start-up query's summary holds its elapsed time; its kind is what is fixed.
        EXPECT_EQ(s.status().kind, e.status.value_or(sample_status).kind);
        // The text is compared only where the row fixes it; otherwise it would hold the elapsed
        // time of a query.
        if (e.status) {
            EXPECT_EQ(s.status().text, e.status->text);
        }
        EXPECT_EQ(s.tab(), e.tab);
        EXPECT_EQ(app->status_pinned(), e.pinned);
        // Launching does not lend the app a document; that happens at the first sync_document(),
        // which this test does not call.
        EXPECT_FALSE(app->document_synced());
        EXPECT_FALSE(app->tracked_operation().has_value());
        // Every reply asked for at launch is in place before the first frame.
        EXPECT_EQ(s.pending_replies(), 0u);
        // An empty window has no connection, result or browse target, so the checks of the sample
        // below would fail for it.
        if (!e.sample) {
            EXPECT_TRUE(s.connections().empty());
            EXPECT_FALSE(s.query_result().has_value());
            continue;
        }
        ASSERT_EQ(s.connections().size(), 3u);
        EXPECT_TRUE(s.connected());
        EXPECT_TRUE(s.query_result().has_value());
        ASSERT_TRUE(s.browse_target().has_value());
        // Rows that name no relation, including the one with an unknown table, must keep the
        // sample's selection.
        EXPECT_EQ(s.browse_target()->relation, e.relation.value_or(sample_target->relation));
        EXPECT_EQ(s.page_result().has_value(), e.page_loaded);
    }
}

// The order in which flags are typed has no effect, because launch_args() lists the known ones in
// the order of k_launch_flags. So "--confirm --status" gives Status although confirm was typed
// first, and "--unknown" gives the default mode.
TEST(Launch, FirstPresentFlagWins) {
    struct Case {
        std::vector<std::string> flags;
        LaunchMode mode;
    };
    const std::vector<Case> cases = {
        {{}, LaunchMode::Default},
        {{"--unknown"}, LaunchMode::Default},
        {{"--confirm", "--status"}, LaunchMode::Status},
        {{"--confirm", "--connect"}, LaunchMode::Connect},
        {{"--confirm"}, LaunchMode::Confirm},
        {{"--confirm", "--connect", "--status", "--empty"}, LaunchMode::Empty},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(launch_mode(launch_args(c.flags)), c.mode) << ::testing::PrintToString(c.flags);
    }
}

TEST(Launch, VariablesCountAsSetWhenValidUnicode) {
    struct Case {
        const char* value;  // null: unset
        // Absent both for an unset variable and for one whose bytes are not valid UTF-8; the
        // reader does not tell the two apart.
        std::optional<std::string> read;
    };
    const std::vector<Case> cases = {
        {nullptr, std::nullopt}, {"", ""},
        {"tracks", "tracks"},    {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xF0\x9F\x8E\xB5"},
        {"\xFF", std::nullopt},  {"ab\xC3", std::nullopt},
    };
    for (const Case& c : cases) {
        // setenv() takes no null value, so the unset case has to remove what the previous case may
        // have left.
        if (c.value == nullptr) {
            unsetenv("DB_CLIENT_TABLE");
        } else {
            // The last argument makes setenv() overwrite the value of the case before.
            setenv("DB_CLIENT_TABLE", c.value, 1);
        }
        EXPECT_EQ(LaunchEnvironment::from_process().table, c.read)
            << (c.value ? c.value : "(unset)");
    }
    // The environment belongs to the whole process, so the variable is removed again for the tests
    // that follow.
    unsetenv("DB_CLIENT_TABLE");
}

TEST(Launch, Utf8Validity) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The overlong, surrogate and out-of-range rows have correct lead and continuation bits. For
    // example, \xF4\x90\x80\x80 would decode to U+110000, one past the limit, so the check has to
    // look at the value and not just at the pattern.
    const std::vector<Case> cases = {
        {"", true},
        {"plain ASCII", true},
        {"\xE2\x80\x94", true},       // the em dash
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC0\xAF", false},          // overlong slash
        {"\xE0\x80\xAF", false},      // overlong, three bytes
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xE2\x82", false},          // cut short
        {"\x80", false},              // a lone continuation byte
        {"a\xE2\x28\xA1", false},     // a continuation byte missing
    };
    for (const Case& c : cases) {
        // PrintToString escapes the bytes, which keeps a failure readable for text that is not
        // valid UTF-8.
        EXPECT_EQ(valid_utf8(c.text), c.valid) << ::testing::PrintToString(c.text);
    }
}

TEST(Launch, SetupRegistersTheDecoderAndTitle) {
    velm_ui::app::App app("test.db-client");
    setup(app);
    // The registry has to know this action before the window can save connections into a document;
    // without a decoder such additions are refused.
    EXPECT_TRUE(app.action_registry_mut().contains("db_client.action"));
    EXPECT_EQ(app.window_title(), "Database Client");
}

TEST(Launch, EveryWorkerReplyWakesTheWindow) {
    auto target = std::make_shared<velm_ui::host::WakeTarget>();
    // Atomic because the test thread also reads it without holding the mutex.
    std::atomic<int> posted{0};
    std::mutex mutex;
    std::condition_variable woken;
    target->attach([&] {
        // Holding the mutex while counting keeps the notification from falling between the
        // waiter's check of the count and its going to sleep.
        std::lock_guard<std::mutex> lock(mutex);
        ++posted;
        woken.notify_all();
    });
    auto args = launch_args({});
    // Set before build_root(), so that replies to the start-up query already go through this
    // target.
    args.wake = velm_ui::host::WakeHandle(target);
    const auto app = build_root(args, {});
    EXPECT_GT(posted.load(), 0);  // the sample's own replies

    target->take();
    // The baseline covers the wakes of the launch, so that a higher count can only come from the
    // query below.
    const int before = posted.load();
    ASSERT_EQ(
        app->dispatch(db::op::RunQuery{app->session().active_record()->id.to_string(), "SELECT 1"}),
        std::nullopt);
    // Nobody polls: the worker's reply alone reaches the window.
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is checked before sleeping, so a wake that came early is not lost. The time
    // limit turns a wake that does not come into a failure instead of a hang.
    EXPECT_TRUE(woken.wait_for(lock, std::chrono::seconds(10), [&] { return posted > before; }));
    // Released before wait() below: a further reply would need this mutex in the callback, and the
    // two threads could block each other.
    lock.unlock();
    // Being woken does not take the reply in; the work stays pending until poll() or wait() does
    // so.
    EXPECT_TRUE(app->has_pending_work());
    app->session().poll();
    app->session().wait();
    EXPECT_FALSE(app->has_pending_work());
    // The callback holds references to locals of this test, so it is detached before they are
    // destroyed.
    target->detach();
}

TEST(Launch, FreshRootIsAnEmptyWorkspace) {
    const auto root = fresh_root();
    // The root is handed out through a base type, and the cast reaches the app's own accessors.
    // Ownership stays with root, so this pointer must not outlive it.
    auto* app = dynamic_cast<DbClientApp*>(root.get());
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(root->type_name(), "db_client::app::DbClientApp");
    EXPECT_FALSE(app->sample_mode());
    EXPECT_TRUE(app->session().connections().empty());
    EXPECT_EQ(app->session().pending_replies(), 0u);
}

}  // namespace
}  // namespace db_client::app
