// The host's state (internal): shared by host.cpp, the accessibility bridge and the automation
// driver.
#pragma once

#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

#include "crdt/document.h"
#include "ui/document_store.h"
#include "ui/host.h"
#include "ui/host_window.h"
#include "ui/layout.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/wake_internal.h"
#include "ui/widget.h"

class QImage;
class QPaintDevice;

namespace velm_ui::host {

class Bridge;

struct Host::Impl final : WindowSink {
    Host* self = nullptr;
    app::App* app = nullptr;
    std::unique_ptr<launch::DocumentStore> store;
    std::unique_ptr<velm_crdt::Document> local_doc;  // when there is no store
    std::unique_ptr<widget::Widget> root;
    std::unique_ptr<widget::Widget> overlay;
    std::vector<std::unique_ptr<widget::Widget>> retired;  // closed overlays, freed after dispatch
    bool overlay_close_requested = false;

    std::unique_ptr<HostWindow> window;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> flush_timer;
    std::unique_ptr<QTimer> frame_timer;  // paces frames to the refresh rate
    std::unique_ptr<QObject> receiver;  // posts wakes and frame callbacks onto the interface thread
    std::shared_ptr<WakeTarget> wake;
    std::unique_ptr<Bridge> bridge;

    text_render::TextRenderer text;
    theme::Theme theme = theme::current();

    layout::Tree tree;
    layout::NodeId root_node = layout::k_no_node;
    layout::Tree overlay_tree;
    layout::NodeId overlay_node = layout::k_no_node;
    bool layout_dirty = true;
    bool overlay_layout_dirty = true;

    struct ShortcutEntry {
        Shortcut shortcut;
        std::function<bool(Host&)> handler;
    };
    std::vector<ShortcutEntry> shortcuts;

    bool frame_pending = false;
    bool closed = false;
    bool close_granted = false;  // close_window(): the root is not asked again
    bool composing = false;
    bool ime_enabled = false;
    std::optional<widget::CursorShape> cursor;
    bool grabbing = false;
    std::uint64_t synced_revision = 0;
    bool ever_synced = false;
    std::uint64_t flushed_revision = 0;
    std::string save_failure;  // the reason the last save failed; empty after a success
    std::uint64_t frames = 0;
    // A frame was drawn for the shown window: on screen, or off screen when it was not exposed.
    bool window_drawn = false;
    widget::Clock::time_point last_frame;
    int width = 1280;
    int height = 800;

    velm_crdt::Document& doc();
    double scale() const;
    Rect window_rect() const {
        return {0, 0, static_cast<double>(width), static_cast<double>(height)};
    }

    // Frames.
    void request_frame();
    void on_update_request();
    void prepare_frame();
    void render(QPaintDevice& device);
    void paint_to_window();
    bool wants_frame() const;

    // Document.
    void sync();
    void sync_if_changed();
    void schedule_flush();
    void flush();

    // Input.
    bool deliver(const event::Event& e);
    bool try_shortcuts(const event::KeyEvent& k);
    void after_input();
    void update_cursor();
    void update_ime();
    widget::Widget* text_widget();

    void close();

    // WindowSink.
    bool on_qt_event(QEvent* e) override;
    QVariant on_im_query(Qt::InputMethodQuery q) override;
};

// Widgets in dispatch order: the overlay (when open), the root, and their descendants.
void collect_widgets(widget::Widget* w, std::vector<widget::Widget*>& out);

}  // namespace velm_ui::host
