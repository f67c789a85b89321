// The workspace relay seen from a window: how long a keystroke in window A's editor takes to be
// in replica B's editor text (through the host's key path, the editor's write-through, the
// host's commit and the relay to the server and back), and how long closing a window takes
// while its relay waits behind a lock another client holds on the server.
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "bench_util.h"
#include "doc/workspace.h"
#include "sync/pg_relay.h"
#include "ui/app.h"
#include "ui/host.h"
#include "ui/layout.h"
#include "ui/persist.h"
#include "ui/relayed_store.h"
#include "ui/widgets/code_editor.h"

namespace {

using Clock = std::chrono::steady_clock;
using velm_ui::launch::DocumentStore;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string unique(const char* what) {
    return std::string(what) + "-" + std::to_string(std::random_device{}());
}

std::filesystem::path scratch_folder() {
    char tmpl[] = "/tmp/velm_bench_window_XXXXXX";
    return ::mkdtemp(tmpl);
}

std::unique_ptr<DocumentStore> relayed(const std::filesystem::path& folder,
                                       const std::string& workspace, const std::string& info) {
    std::string error;
    return velm_ui::launch::relayed_store(velm_ui::persist::open({"bench", folder}, error),
                                          db::sync::start_pg_relay({info, workspace}));
}

// The window's root: the editor, filling it, bound to the workspace's editor text.
class EditorRoot final : public velm_ui::widget::Widget {
  public:
    velm_ui::widget::code_editor::CodeEditor editor =
        velm_ui::widget::code_editor::CodeEditor::local();
    std::string_view type_name() const override { return "bench::EditorRoot"; }
    void sync_document(velm_crdt::Document& doc) override {
        if (auto text = db::editor_text_object(doc); text.ok()) {
            editor.bind_text(doc, text.value());
            editor.pull();
        }
    }
    void apply_layout(const velm_ui::layout::Tree& tree, velm_ui::layout::NodeId node) override {
        editor.set_rect(tree.rect(node));
    }
    void draw(velm_ui::widget::DrawCtx& ctx) override { editor.draw(ctx); }
    bool needs_redraw() const override { return editor.needs_redraw(); }
    bool handle_event(const velm_ui::event::Event& e, velm_ui::widget::EventCtx& ctx) override {
        return editor.handle_event(e, ctx);
    }
};

struct Window {
    std::filesystem::path folder = scratch_folder();
    velm_ui::app::App app{"org.velm.bench-window"};
    EditorRoot* root = nullptr;
    std::unique_ptr<velm_ui::host::Host> host;
    QWindow* qt_window = nullptr;

    Window(const std::string& workspace, const std::string& info) {
        auto r = std::make_unique<EditorRoot>();
        root = r.get();
        host = std::make_unique<velm_ui::host::Host>(app, std::move(r),
                                                     relayed(folder, workspace, info));
        host->show(600, 300);
        host->wait_idle(std::chrono::milliseconds(2000));
        root->editor.set_focused(true);
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (w->isVisible()) {
                qt_window = w;
            }
        }
    }
    ~Window() {
        host.reset();
        std::filesystem::remove_all(folder);
    }
    void key(const char* text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, text);
        QCoreApplication::sendEvent(qt_window, &press);
    }
    // What the event loop does between events: the store's and the relay's news.
    void run_events() { QCoreApplication::processEvents(QEventLoop::AllEvents); }
};

struct Peer {
    std::filesystem::path folder = scratch_folder();
    std::unique_ptr<DocumentStore> store;
    Peer(const std::string& workspace, const std::string& info)
        : store(relayed(folder, workspace, info)) {}
    ~Peer() {
        store.reset();
        std::filesystem::remove_all(folder);
    }
    void pump(int timeout_ms) {
        pollfd p{store->notify_fd(), POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) > 0) {
            store->refresh();
        }
        store->offer_changes();
    }
    std::string text() { return db::read_editor_text(store->document()); }
};

// A keystroke in A's editor until B's editor text holds it.
void typing_latency(const std::string& info) {
    const std::string ws = unique("typing");
    Window a(ws, info);
    Peer b(ws, info);
    // Both have read the (empty) store before the first keystroke.
    for (int i = 0; i < 50; ++i) {
        a.run_events();
        b.pump(10);
    }
    std::vector<double> samples;
    bool lost = false;
    for (int i = 0; i < 100 && !lost; ++i) {
        const std::size_t want = b.text().size() + 1;
        const auto t0 = Clock::now();
        a.key("x");
        const auto until = t0 + std::chrono::seconds(5);
        while (b.text().size() < want) {
            if (Clock::now() > until) {
                lost = true;
                break;
            }
            a.run_events();
            b.pump(1);
        }
        samples.push_back(ms_since(t0));
        for (int k = 0; k < 5; ++k) {
            a.run_events();
        }
    }
    if (lost) {
        std::printf("BENCH sync_typing_latency %.2f ms (a keystroke did not arrive)\n",
                    samples.back());
    } else {
        std::printf("BENCH sync_typing_latency %.2f ms\n", bench::median(samples));
    }
}

// Closing the window while its relay waits behind the insert lock another client holds.
void close_with_stuck_server(const std::string& info) {
    const std::string ws = unique("stuck");
    auto a = std::make_unique<Window>(ws, info);
    for (int i = 0; i < 20; ++i) {
        a->run_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    PGconn* holder = PQconnectdb(info.c_str());
    if (PQstatus(holder) != CONNECTION_OK) {
        std::printf("note: cannot hold the lock (%s); app_close_with_stuck_server is skipped\n",
                    PQerrorMessage(holder));
        PQfinish(holder);
        return;
    }
    PQclear(PQexec(holder, "SELECT pg_advisory_lock(7645063198724516001)"));
    a->key("x");  // the relay's insert now waits for the lock
    for (int i = 0; i < 30; ++i) {
        a->run_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto t0 = Clock::now();
    a->host->close();
    a.reset();
    const double took = ms_since(t0);
    PQclear(PQexec(holder, "SELECT pg_advisory_unlock_all()"));
    PQfinish(holder);
    std::printf("BENCH app_close_with_stuck_server %.1f ms\n", took);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string port = bench::env("VELM_TEST_PG_PORT");
    if (port.empty()) {
        std::printf("note: no PostgreSQL server; the sync window benchmarks are skipped\n");
        return 0;
    }
    ::setenv("PGPASSWORD", bench::env("VELM_TEST_PG_PASSWORD").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char state[] = "/tmp/velm_bench_state_XXXXXX";
    ::setenv("XDG_STATE_HOME", ::mkdtemp(state), 1);
    const std::string info = "host=127.0.0.1 port=" + port +
                             " user=" + bench::env("VELM_TEST_PG_USER") +
                             " dbname=" + bench::env("VELM_TEST_PG_DATABASE");
    QGuiApplication qt(argc, argv);
    typing_latency(info);
    close_with_stuck_server(info);
    std::filesystem::remove_all(state);
    return 0;
}
