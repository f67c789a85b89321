// The host window: turns Qt events into toolkit events, paints frames on request, syncs the
// root with the workspace document and exposes the accessibility tree. One per process.
//
// Extension points for other runtime libraries:
//   - Overlay: open_overlay() puts a widget (a command palette) above the root. While open it
//     gets every event first (the root gets what it does not consume, key events excepted),
//     is laid out over the whole window and drawn on top of the root; close_overlay() (also
//     from inside the overlay's own handle_event) removes it after the current dispatch.
//   - Shortcuts: add_shortcut() registers a global key (e.g. Command/Control+K) checked before
//     the overlay and the root see a key event.
//   - Root interfaces: root() gives the root widget; use widget::interface_of<T>(*root()) for
//     its optional resource and operation interfaces.
//   - on_host_created(): a hook run for every new host before the first frame and before an
//     automation script starts (where services install shortcuts and automation commands).
//     Launch also calls velm_ui::services::install(Host&) ("ui/services/install.h") there.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/a11y.h"
#include "ui/document_store.h"
#include "ui/event.h"
#include "ui/geometry.h"
#include "ui/wake.h"

namespace velm_crdt {
class Document;
}

namespace velm_ui {
namespace widget {
class Widget;
}
namespace app {
class App;
}
namespace text_render {
class TextRenderer;
}
}  // namespace velm_ui

namespace velm_ui::host {

struct Shortcut {
    std::string text;  // the character typed, lower case ("k"); empty when `named` is used
    std::optional<event::NamedKey> named;
    bool command = true;  // needs Control or Command
    bool shift = false;
};

// A node of the accessibility tree as the host assembled it, with where it came from.
struct AccessEntry {
    a11y::AccessNode node;  // children left empty; see `children`
    widget::Widget* owner = nullptr;
    std::vector<std::size_t> path;  // inside owner->accessibility()
    std::vector<AccessEntry> children;
};

class Host {
  public:
    // `wake` lets launch hand out wake handles before the root (and so the host) exists.
    Host(app::App& app, std::unique_ptr<widget::Widget> root,
         std::unique_ptr<launch::DocumentStore> store, std::shared_ptr<WakeTarget> wake = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    app::App& app();
    widget::Widget* root();
    // Null when the window has no document.
    velm_crdt::Document* document();
    launch::DocumentStore* document_store();
    text_render::TextRenderer& text();

    // Shows the window with this logical size.
    void show(int width, int height);
    void resize(int width, int height);
    Size logical_size() const;
    double scale() const;

    // Overlay ------------------------------------------------------------------------------
    void open_overlay(std::unique_ptr<widget::Widget> overlay);
    void close_overlay();
    widget::Widget* overlay();

    // Shortcuts ----------------------------------------------------------------------------
    // The handler returns whether it took the key.
    void add_shortcut(Shortcut shortcut, std::function<bool(Host&)> handler);

    // Driving ------------------------------------------------------------------------------
    // Dispatches a toolkit event as if it came from the window (shortcuts, overlay, root).
    bool dispatch(const event::Event& e);
    // Runs the document-sync hook now.
    void sync();
    // Lays out and paints one frame now, whether or not one was requested.
    void paint_now();
    // Asks for a frame soon.
    void request_frame();
    // Runs Qt events and frames until the root and overlay report no pending work and want no
    // animation frame; false after `timeout`.
    bool wait_idle(std::chrono::milliseconds timeout);
    // Processes pending Qt events without waiting.
    void process_events();
    // Closes the window: drops the overlay and the root, flushes the document.
    void close();
    // Closes the window as the user's close would, without asking the root's
    // window_may_close() again; deferred, so the root may call it from its own handlers.
    void close_window();
    bool closed() const;

    // Output -------------------------------------------------------------------------------
    bool capture_png(const std::filesystem::path& path, std::string& error);
    // The assembled accessibility tree: the window node with the root's (and overlay's) nodes.
    AccessEntry access_tree();
    // Routes a semantic request by identifier; false when nobody took it.
    bool semantic_request(std::string_view id, const a11y::SemanticRequest& req);
    // Routes a request to the node `entry` (semantic by identifier first, then generic).
    // Refused (false) on a disabled node.
    bool act_on(const AccessEntry& entry, a11y::SemanticKind kind, std::string value = {});

    WakeHandle wake_handle() const;
    // Frames painted so far (for tests and benchmarks).
    std::uint64_t frames_painted() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

void on_host_created(std::function<void(Host&)> hook);
// The live host (null before launch and after close). Interface thread only.
Host* current();

}  // namespace velm_ui::host
