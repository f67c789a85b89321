#include "ui/host.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <QAccessible>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QWindow>
#include <thread>

#include "crdt/persist.h"
#include "test_root.h"
#include "ui/app.h"
#include "ui/clipboard.h"
#include "ui/layout.h"
#include "ui/persist.h"

namespace velm_ui {
namespace {

using test::TestRoot;

struct Fixture : ::testing::Test {
    // Declared before the host, which is built on it, so that members are destroyed in an order
    // that lets the app outlive the host.
    app::App app{"org.velm.test"};
    // Borrowed: the host owns the root from SetUp on, so this pointer dangles once TearDown has
    // reset the host.
    TestRoot* root = nullptr;
    std::unique_ptr<host::Host> host;

    void SetUp() override {
        auto r = std::make_unique<TestRoot>();
        root = r.get();
        host = std::make_unique<host::Host>(app, std::move(r), nullptr);
        app.set_window_title("Test window");
        host->show(400, 300);
        // The first sync, layout and frame happen in here, so test bodies start from known counts
        // such as one sync and one layout build.
        host->wait_idle(std::chrono::milliseconds(2000));
    }
    void TearDown() override { host.reset(); }

    QAccessibleInterface* window_iface() {
        // The first visible window is enough because the fixture shows just one; with none visible
        // the caller gets null.
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (w->isVisible())
                return QAccessible::queryAccessibleInterface(w);
        }
        return nullptr;
    }
    // The test root's group node, below the window.
    QAccessibleInterface* group() {
        QAccessibleInterface* w = window_iface();
        // Insisting on exactly one child turns a changed tree shape into null, which fails the
        // caller's ASSERT_NE instead of handing back the wrong node.
        return w && w->childCount() == 1 ? w->child(0) : nullptr;
    }
};

TEST_F(Fixture, ShowSyncsOnceAndPaintsOnlyWhenAsked) {
    EXPECT_EQ(root->syncs, 1);
    EXPECT_GE(root->frames, 1);
    // A snapshot rather than a fixed number, since the count of opening frames may be more than
    // one.
    int frames = root->frames;
    host->wait_idle(std::chrono::milliseconds(200));
    EXPECT_EQ(root->frames, frames) << "an idle root gets no frames";
    // With the flag set, one request must add exactly one frame; the equality below also catches a
    // root that keeps repainting afterwards.
    root->redraw = true;
    host->request_frame();
    host->wait_idle(std::chrono::milliseconds(2000));
    EXPECT_EQ(root->frames, frames + 1);
}

TEST_F(Fixture, AnimationFramesComeAtDisplayRateAndStop) {
    root->animate = true;
    host->request_frame();
    int before = root->frames;
    QElapsedTimer t;
    t.start();
    // Waits for the frames themselves (a loaded machine delivers them late, not never); the
    // bound on their rate is checked against the time they actually took.
    while (root->frames - before < 5 && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    int during = root->frames - before;
    qint64 took = t.elapsed();
    EXPECT_GE(during, 5) << "an animating root gets frames";
    // The bound is 120 frames a second plus two for the edges of the interval: 100 ms would allow
    // 2 + 12 = 14 frames.
    EXPECT_LE(during, 2 + took * 120 / 1000) << "but no more than the display's rate";
    root->animate = false;
    host->wait_idle(std::chrono::milliseconds(1000));
    // Sampled after the host has settled, so frames delivered while the animation winds down do
    // not count against the quiet period.
    int after = root->frames;
    t.restart();
    // The event loop keeps turning for 150 ms, which gives a frame timer that was left running the
    // chance to show itself.
    while (t.elapsed() < 150)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_EQ(root->frames, after);
}

TEST_F(Fixture, LayoutIsRebuiltOnlyWhenStructureOrSizeChanges) {
    EXPECT_EQ(root->builds, 1);
    EXPECT_EQ(root->laid_out, (Rect{0, 0, 400, 300}));
    int applies = root->applies;
    host->paint_now();
    EXPECT_EQ(root->builds, 1);
    EXPECT_EQ(root->applies, applies + 1) << "apply_layout runs every frame";
    // Structure changes while the size stays the same; the resize below is the opposite case, and
    // each must cause exactly one build.
    root->restructure = true;
    host->paint_now();
    EXPECT_EQ(root->builds, 2);
    host->resize(500, 200);
    host->paint_now();
    EXPECT_EQ(root->builds, 3);
    EXPECT_EQ(root->laid_out, (Rect{0, 0, 500, 200}));
}

TEST_F(Fixture, PendingWorkKeepsSyncingUntilDone) {
    // Three steps need at least three more syncs before the host can count as idle, hence the
    // lower bound of before + 3.
    root->pending_steps = 3;
    int before = root->syncs;
    ASSERT_TRUE(host->wait_idle(std::chrono::milliseconds(5000)));
    EXPECT_FALSE(root->has_pending_work());
    EXPECT_GE(root->syncs, before + 3);
}

TEST_F(Fixture, WakeFromAnotherThreadSyncsOnTheInterfaceThread) {
    host::WakeHandle wake = app.wake_handle();
    ASSERT_TRUE(static_cast<bool>(wake));
    int before = root->syncs;
    // The handle is captured by value, so the thread works on its own copy.
    std::thread t([wake] {
        for (int i = 0; i < 50; ++i)
            wake.wake();
    });
    // Joining before the loop turns puts all fifty wakes in place before the host handles any of
    // them, which is what makes exactly one sync the right answer.
    t.join();
    // The loop stops at the first sync, and its bound turns a lost wake into a failed check
    // instead of a hang.
    for (int i = 0; i < 50 && root->syncs == before; ++i)
        host->process_events();
    // Fifty wakes before the host got to them coalesce.
    EXPECT_EQ(root->syncs, before + 1);
}

TEST_F(Fixture, ShortcutThenOverlayTakeKeysBeforeTheRoot) {
    // The overlay writes through a pointer to this local while the host outlives the test body, so
    // the overlay has to be closed before the test returns.
    std::string overlay_log;
    int palette_opened = 0;
    host->add_shortcut({"k", std::nullopt, true, false}, [&](host::Host& h) {
        ++palette_opened;
        h.open_overlay(std::make_unique<test::TestOverlay>(&overlay_log));
        // Reports the key as handled, which dispatch hands back to its caller.
        return true;
    });
    event::KeyEvent k;
    k.text = "k";
    k.modifiers.meta = true;  // Command+K as well as Control+K
    EXPECT_TRUE(host->dispatch(k));
    EXPECT_EQ(palette_opened, 1);
    ASSERT_NE(host->overlay(), nullptr);
    event::KeyEvent x;
    x.text = "x";
    host->dispatch(x);
    EXPECT_EQ(overlay_log, "x");
    // The overlay took the key, so the root must not have seen it as well.
    EXPECT_EQ(root->keys, "");
    host->close_overlay();
    // One turn of the loop before the check lets the test hold whether the overlay goes at once or
    // with the next events.
    host->process_events();
    EXPECT_EQ(host->overlay(), nullptr);
    host->dispatch(x);
    EXPECT_EQ(root->keys, "x");
    // A composing key never triggers a shortcut.
    event::KeyEvent composing = k;
    composing.composing = true;
    host->dispatch(composing);
    EXPECT_EQ(palette_opened, 1);
}

TEST_F(Fixture, BridgeMirrorsTheNodeTree) {
    QAccessibleInterface* w = window_iface();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->role(), QAccessible::Window);
    QAccessibleInterface* g = group();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->text(QAccessible::Name), "Test root");
    // Tests address these children by index: 0 the button, 1 the name field, 2 the secret field, 3
    // a disabled node and 4 the splitter.
    ASSERT_EQ(g->childCount(), 5);
    QAccessibleInterface* button = g->child(0);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->text(QAccessible::Name), "Press me");
    EXPECT_EQ(button->text(QAccessible::Description), "Presses it");
    // Parent and index are checked together because assistive tools walk the tree in both
    // directions, and the two answers must agree.
    EXPECT_EQ(button->parent(), g);
    EXPECT_EQ(g->indexOfChild(button), 0);
    QAccessibleInterface* field = g->child(1);
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_EQ(field->text(QAccessible::Value), "Ada");
    QAccessibleInterface* secret = g->child(2);
    EXPECT_TRUE(secret->state().passwordEdit);
    EXPECT_EQ(secret->text(QAccessible::Value), "");
    ASSERT_NE(secret->textInterface(), nullptr);
    // The character count is zero too, so that not even the length of the secret shows.
    EXPECT_EQ(secret->textInterface()->characterCount(), 0);
    EXPECT_TRUE(g->child(3)->state().disabled);
    EXPECT_EQ(g->child(4)->role(), QAccessible::Splitter);
}

TEST_F(Fixture, BridgeActionsReachTheWidgetExceptOnDisabledNodes) {
    QAccessibleInterface* g = group();
    ASSERT_NE(g, nullptr);
    QAccessibleInterface* button = g->child(0);
    ASSERT_NE(button->actionInterface(), nullptr);
    EXPECT_TRUE(button->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::pressAction()));
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(root->presses, 1);

    g->child(3)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(root->presses, 1) << "a disabled node refuses actions";

    // The splitter has no identifier: its action arrives as a generic action with its path.
    g->child(4)->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(root->splitter, 1);

    QAccessibleInterface* field = g->child(1);
    ASSERT_NE(field->editableTextInterface(), nullptr);
    // Offset 3 is the end of "Ada", so inserting "line" there gives "Adaline".
    field->editableTextInterface()->insertText(3, "line");
    EXPECT_EQ(root->name, "Adaline");
}

TEST_F(Fixture, NodeInterfacesStayTheSameAcrossRebuilds) {
    QAccessibleInterface* g = group();
    ASSERT_NE(g, nullptr);
    // Assistive tools refer to a node by this id, so a rebuild that changed it would make them
    // lose their place.
    QAccessible::Id id = QAccessible::uniqueId(g->child(1));
    // Set directly on the root and then replaced by the request, so the value read back below can
    // only have come through the request.
    root->name = "Grace";
    host->semantic_request("t.name", {a11y::SemanticKind::SetValue, "Grace Hopper"});
    host->paint_now();
    // Looked up again from the window rather than through `g`, so the comparison covers the tree
    // as it stands after the frame.
    QAccessibleInterface* again = group()->child(1);
    EXPECT_EQ(QAccessible::uniqueId(again), id);
    EXPECT_EQ(again->text(QAccessible::Value), "Grace Hopper");
}

TEST_F(Fixture, SemanticRequestsRouteByIdentifierThenGenerically) {
    // A default request acts as a press on the button.
    EXPECT_TRUE(host->semantic_request("t.button", {}));
    EXPECT_EQ(root->presses, 1);
    // False means that nobody took the request: here no node has the identifier, and on the next
    // line the button exists but does not handle that kind.
    EXPECT_FALSE(host->semantic_request("t.nothing", {}));
    EXPECT_FALSE(host->semantic_request("t.button", {a11y::SemanticKind::ShowMenu, {}}));
}

TEST_F(Fixture, TheRootCanHoldTheWindowsCloseUntilItLetsGo) {
    QWindow* window = nullptr;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        window = w->isVisible() ? w : window;
    ASSERT_NE(window, nullptr);
    root->hold_close = true;
    EXPECT_FALSE(window->close()) << "a held close is ignored";
    EXPECT_EQ(root->close_asks, 1);
    EXPECT_FALSE(host->closed());
    EXPECT_TRUE(window->isVisible());
    // The root's answer lets the window go: closed without asking again (it would still hold).
    host->close_window();
    EXPECT_FALSE(host->closed()) << "deferred, past the caller's own handler";
    host->process_events();
    EXPECT_TRUE(host->closed());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(Fixture, AnUnheldCloseClosesTheHost) {
    QWindow* window = nullptr;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        window = w->isVisible() ? w : window;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(host->closed());
}

TEST_F(Fixture, AccessTreeNeverCarriesAProtectedValue) {
    host::AccessEntry tree = host->access_tree();
    ASSERT_EQ(tree.children.size(), 1u);
    const host::AccessEntry& secret = tree.children[0].children[2];
    EXPECT_TRUE(secret.node.states.protected_);
    EXPECT_FALSE(secret.node.value.has_value());
    // The secret lies two levels down, window to group to field, yet its path has one entry: paths
    // count from the group, not from the window.
    EXPECT_EQ(secret.path, (std::vector<std::size_t>{2}));
}

TEST_F(Fixture, InputMethodEventsReachTheTextWidget) {
    QWindow* w = nullptr;
    for (QWindow* c : QGuiApplication::topLevelWindows()) {
        if (c->isVisible())
            w = c;
    }
    ASSERT_NE(w, nullptr);
    // Asks the window what an input method would ask. sendEvent delivers before it returns, so the
    // answers can be read from `q` straight away.
    auto enabled = [&] {
        QInputMethodQueryEvent q(Qt::ImEnabled | Qt::ImSurroundingText);
        QCoreApplication::sendEvent(w, &q);
        return std::make_pair(q.value(Qt::ImEnabled).toBool(),
                              q.value(Qt::ImSurroundingText).toString());
    };
    EXPECT_FALSE(enabled().first);
    root->editing = true;
    // A frame is painted between setting the flag and asking again, so the window can take up the
    // root's new editing state.
    host->paint_now();
    EXPECT_TRUE(enabled().first);
    EXPECT_EQ(enabled().second, "Ada");

    // Preedit text without a commit string leaves the composition open until the commit event
    // below ends it.
    QInputMethodEvent pre("ka", {});
    QCoreApplication::sendEvent(w, &pre);
    // A key that arrives while composing carries the composition flag.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(w, &key);
    EXPECT_TRUE(root->composing_key);
    QInputMethodEvent commit;
    commit.setCommitString("\u304b");
    QCoreApplication::sendEvent(w, &commit);
    // Brackets hold the preedit and braces the committed text, in order of arrival.
    EXPECT_EQ(root->ime, "[ka]{\u304b}");
    // The same key event is sent again, so only the ended composition can account for the changed
    // flag.
    QCoreApplication::sendEvent(w, &key);
    EXPECT_FALSE(root->composing_key);
}

// A store whose saves fail while `failing` is set, as on a full disk.
class FailingStore final : public launch::DocumentStore {
  public:
    velm_crdt::Document doc;
    bool failing = true;
    std::string read_only;
    int attempts = 0;
    // The change count at the last successful flush; it equals revision() when nothing is left to
    // save.
    std::uint64_t saved = 0;
    velm_crdt::Document& document() override { return doc; }
    // No descriptor to watch, so nothing outside the test can wake the host through this store.
    int notify_fd() const override { return -1; }
    bool refresh() override { return false; }
    std::uint64_t revision() const override { return doc.change_count(); }
    bool flush(std::string& error) override {
        // Counted before the outcome is known, so failed attempts are included.
        ++attempts;
        if (failing) {
            error = "cannot append: No space left on device";
            return false;
        }
        saved = doc.change_count();
        return true;
    }
    std::string read_only_reason() const override { return read_only; }
};

class SaveWatchingRoot : public TestRoot {
  public:
    std::vector<std::string> failures;
    // Keeps each report in order, so a repeated one shows up as a second entry.
    void document_save_failed(const std::string& message) override { failures.push_back(message); }
};

// A failed save reaches the root once per reason, and the host keeps trying until it succeeds.
TEST(HostDocument, AFailedSaveReachesTheRootAndIsTriedAgain) {
    app::App app("org.velm.test");
    auto store = std::make_unique<FailingStore>();
    // This pointer and `root` below are taken before ownership moves to the host, and stay valid
    // as long as the host lives.
    FailingStore* s = store.get();
    auto r = std::make_unique<SaveWatchingRoot>();
    SaveWatchingRoot* root = r.get();
    host::Host host(app, std::move(r), std::move(store));
    host.show(200, 100);
    ASSERT_TRUE(host.wait_idle(std::chrono::milliseconds(2000)));
    ASSERT_TRUE(host.document()->put(velm_crdt::k_root, "k", velm_crdt::Value::int64(1)).ok());
    host.document()->commit();
    host.sync();
    // Waits up to 500 turns of 20 ms, about ten seconds, for the host to try again by itself; the
    // test asks for no further save.
    for (int i = 0; i < 500 && s->attempts < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        host.process_events();
    }
    ASSERT_GE(s->attempts, 2) << "a failed save is tried again";
    // At least two attempts have failed with the same text by now, yet the root was told once.
    EXPECT_EQ(root->failures, std::vector<std::string>{"cannot append: No space left on device"});
    s->failing = false;
    // The wait ends when the saved count has caught up with the document's revision.
    for (int i = 0; i < 500 && s->saved != s->revision(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        host.process_events();
    }
    EXPECT_EQ(s->saved, s->revision());
    // The success that follows adds no report.
    EXPECT_EQ(root->failures.size(), 1u);
}

// A store that cannot save at all says so at the first sync, before anything was edited.
TEST(HostDocument, AReadOnlyStoreReachesTheRootAtTheFirstSync) {
    app::App app("org.velm.test");
    auto store = std::make_unique<FailingStore>();
    store->read_only = "the workspace folder /w cannot be written";
    auto r = std::make_unique<SaveWatchingRoot>();
    SaveWatchingRoot* root = r.get();
    host::Host host(app, std::move(r), std::move(store));
    host.show(200, 100);
    ASSERT_TRUE(host.wait_idle(std::chrono::milliseconds(2000)));
    host.sync();
    // One entry, although the host has been shown, has settled and was synced explicitly: the
    // reason is not repeated at each step.
    EXPECT_EQ(root->failures,
              std::vector<std::string>{"the workspace folder /w cannot be written"});
}

// The host reads other writers' changes when the store's descriptor wakes it, syncs the root
// with them, and flushes its own changes at close.
TEST(HostDocument, OtherWritersReachTheRootAndLocalChangesAreFlushed) {
    namespace fs = std::filesystem;
    // The process id keeps parallel runs apart, and the removal below clears what an earlier
    // process with the same id may have left.
    fs::path dir = fs::temp_directory_path() / ("velm_host_doc_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    std::string open_error;
    auto opened = persist::open({"org.velm.test", dir}, open_error);
    ASSERT_TRUE(opened) << open_error;
    app::App app("org.velm.test");
    auto r = std::make_unique<TestRoot>();
    TestRoot* root = r.get();
    {
        // The enclosing block destroys the host before the folder is read again, because the flush
        // under test happens when the host closes.
        host::Host host(app, std::move(r), std::move(opened));
        host.show(200, 100);
        ASSERT_TRUE(host.wait_idle(std::chrono::milliseconds(2000)));
        const int before = root->syncs;

        // A second workspace on the same folder plays the other writer.
        auto other = velm_crdt::Workspace::open(dir);
        ASSERT_TRUE(other.ok()) << other.error();
        velm_crdt::Document& od = other.value()->document();
        ASSERT_TRUE(od.put(velm_crdt::k_root, "from", velm_crdt::Value::string("other")).ok());
        od.commit();
        // The change has to be in the folder before the host's store can read it; the commit alone
        // stays in the other document.
        auto flushed = other.value()->flush();
        ASSERT_TRUE(flushed.ok()) << flushed.error();

        // The test never calls sync here, so a higher count has to come from the host being woken.
        for (int i = 0; i < 200 && root->syncs == before; ++i) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
        EXPECT_GT(root->syncs, before);
        auto v = host.document()->get(velm_crdt::k_root, "from");
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->str, "other");

        ASSERT_TRUE(
            host.document()->put(velm_crdt::k_root, "mine", velm_crdt::Value::int64(7)).ok());
        // Committed but not flushed: saving it is left to the host's destruction at the closing
        // brace.
        host.document()->commit();
    }
    auto reread = velm_crdt::Workspace::open(dir);
    ASSERT_TRUE(reread.ok()) << reread.error();
    auto mine = reread.value()->document().get(velm_crdt::k_root, "mine");
    ASSERT_TRUE(mine.has_value()) << "the host flushes at close";
    EXPECT_EQ(mine->i, 7);
    fs::remove_all(dir);
}

// A root whose text field writes each typed character into the document as the editor does
// (write-through, leaving the transaction to whoever seals it).
class TypingRoot : public TestRoot {
  public:
    velm_crdt::Document* doc = nullptr;
    void sync_document(velm_crdt::Document& d) override {
        doc = &d;
        TestRoot::sync_document(d);
    }
    bool handle_event(const event::Event& e, widget::EventCtx& ctx) override {
        auto* k = event::as<event::KeyEvent>(e);
        if (k == nullptr || k->has_named || k->text.empty() || doc == nullptr)
            return TestRoot::handle_event(e, ctx);
        auto text = doc->put_named(velm_crdt::k_root, "typed", velm_crdt::Kind::Text);
        return text.ok() &&
               doc->splice_text(text.value(), doc->length(text.value()), 0, k->text).ok();
    }
};

// Typing is a change like any other: with nothing else happening, the keys that reach the window
// are in the folder after the save delay (what a process killed then leaves behind).
TEST(HostDocument, TypingAloneIsSavedAfterTheDelay) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("velm_host_typing_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    std::string open_error;
    auto opened = persist::open({"org.velm.test", dir}, open_error);
    ASSERT_TRUE(opened) << open_error;
    app::App app("org.velm.test");
    auto r = std::make_unique<TypingRoot>();
    TypingRoot* root = r.get();
    host::Host host(app, std::move(r), std::move(opened));
    host.show(200, 100);
    ASSERT_TRUE(host.wait_idle(std::chrono::milliseconds(2000)));
    ASSERT_NE(root->doc, nullptr);
    QWindow* w = nullptr;
    for (QWindow* c : QGuiApplication::topLevelWindows()) {
        if (c->isVisible())
            w = c;
    }
    ASSERT_NE(w, nullptr);
    for (const char* c : {"c", "h", "a", "r", "l", "i", "e"}) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A + (c[0] - 'a'), Qt::NoModifier, c);
        QCoreApplication::sendEvent(w, &key);
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // What another process finds in the folder now, the window still open.
    auto other = velm_crdt::Workspace::open(dir);
    ASSERT_TRUE(other.ok()) << other.error();
    velm_crdt::Document& od = other.value()->document();
    auto typed = od.get(velm_crdt::k_root, "typed");
    ASSERT_TRUE(typed.has_value()) << od.to_json();
    EXPECT_EQ(od.text(typed->obj), "charlie");
    fs::remove_all(dir);
}

TEST(Clipboard, CopiesAndPastesText) {
    // The empty string comes last, when the clipboard still holds text, so it proves that copying
    // nothing replaces the old content.
    for (const char* t : {"SELECT 1;", "h\u00e9 \u2318", ""}) {
        clipboard::set_text(t);
        EXPECT_EQ(clipboard::text(), t);
    }
}

TEST(Layout, ColumnResolvesFixedPercentAutoAndFlex) {
    struct Leaf : widget::Widget {
        std::string_view type_name() const override { return "Leaf"; }
        void draw(widget::DrawCtx&) override {}
        Size measure(const layout::MeasureInput& in) override {
            // Takes the width it is offered, or 0 when none is known, and asks for a height of 30,
            // which the auto-sized row must pick up.
            return {in.known_width.value_or(0), 30};
        }
    } measured;
    layout::Tree t;
    layout::Style fixed;
    fixed.height = layout::Dimension::points(100);
    fixed.width = layout::Dimension::points(50);
    layout::Style pct;
    pct.height = layout::Dimension::percent(10);
    layout::Style grow;
    grow.flex_grow = 1;
    layout::Style grow2;
    grow2.flex_grow = 3;
    layout::NodeId a = t.leaf(fixed);
    layout::NodeId b = t.leaf(pct);
    layout::NodeId c = t.leaf({}, &measured);
    layout::NodeId d = t.leaf(grow);
    layout::NodeId e = t.leaf(grow2);
    layout::NodeId col = t.container({}, {a, b, c, d, e});
    t.compute(col, {0, 0, 200, 500});
    EXPECT_EQ(t.rect(a), (Rect{0, 0, 50, 100}));
    // Rects hold two corners rather than an origin and a size: 10 percent of 500 is 50, so this
    // one runs from y 100 to 150. With no width of its own it stretches to 200.
    EXPECT_EQ(t.rect(b), (Rect{0, 100, 200, 150}));
    EXPECT_EQ(t.rect(c), (Rect{0, 150, 200, 180}));
    // The first three take 100 + 50 + 30 = 180 of 500. The remaining 320 is split 1 to 3, giving
    // 80 here and 240 to the last node.
    EXPECT_EQ(t.rect(d), (Rect{0, 180, 200, 260}));
    EXPECT_EQ(t.rect(e), (Rect{0, 260, 200, 500}));
    EXPECT_EQ(t.widget_of(c), &measured);
    EXPECT_EQ(t.node_of(&measured), c);
}

}  // namespace
}  // namespace velm_ui
