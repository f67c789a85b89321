// The widget interface. The host drives the root widget (and, through children(), the child
// widgets) with these calls, all on the interface thread:
//
//   frame:  [structure_changed() -> build_layout()] -> apply_layout() -> draw()
//   input:  handle_event() on the root (the root routes to its children itself)
//   sync:   sync_document() after the document loads or changes, when the wake handle is
//           called, and on every frame while has_pending_work() is true
//   a11y:   accessibility() of the root and its children; perform_semantic_action() /
//           perform_action() when an assistive technology or automation acts on a node
//
// Only type_name() and draw() must be given; every other operation has a default that suits a
// passive leaf. Frames are requested by needs_redraw() and needs_animation_frame(); an idle
// widget answers false to both and the window then uses no CPU.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/a11y.h"
#include "ui/event.h"
#include "ui/geometry.h"
#include "ui/layout.h"

namespace velm_crdt {
class Document;
}

namespace velm_ui {
class Scene;
namespace text_render {
class TextRenderer;
}
namespace theme {
struct Theme;
}
}  // namespace velm_ui

namespace velm_ui::widget {

using Clock = std::chrono::steady_clock;

enum class CursorShape {
    Default,
    Pointer,  // a hand, over links and buttons
    Text,     // I-beam
    ResizeVertical,
    ResizeHorizontal,
    Grab,
    Grabbing,
    NotAllowed,
    Wait,
    Crosshair,
};

// What kind of text a focused widget accepts, so the host can enable the input method (and
// hide it for secrets).
enum class TextInputKind { Editor, SingleLine, Password };

// The text around the caret, for input methods (surrounding text). Offsets are UTF-8 bytes.
struct TextReview {
    std::string text;
    std::size_t cursor = 0;
    std::size_t anchor = 0;
};

struct DrawCtx {
    Scene& scene;
    text_render::TextRenderer& text;
    const theme::Theme& theme;
    double scale = 1;  // physical pixels per logical pixel
    Clock::time_point now;
};

struct EventCtx {
    text_render::TextRenderer& text;
    const theme::Theme& theme;
    double scale = 1;
    Clock::time_point now;
};

class Widget {
  public:
    virtual ~Widget() = default;

    // Identity ------------------------------------------------------------------------------
    // Fully qualified type name, e.g. "db_client::app::DbClientApp".
    virtual std::string_view type_name() const = 0;
    // Default: the part of type_name() after the last "::".
    virtual std::string_view short_name() const;
    // The widget's own identifier (for automation and semantic requests); empty for none.
    virtual std::string_view widget_id() const { return {}; }
    // Identifiers of controls this widget answers semantic requests for (besides widget_id()).
    virtual std::vector<std::string> control_ids() const { return {}; }

    // Document ------------------------------------------------------------------------------
    // The document-sync hook: called with the workspace document after it loaded or changed,
    // when the wake handle was called, and on each frame while has_pending_work() is true.
    virtual void sync_document(velm_crdt::Document& doc) { (void)doc; }
    // Work is outstanding that sync_document() will take up (worker replies, a tracked
    // operation, an open save dialog). The host keeps syncing while true.
    virtual bool has_pending_work() const { return false; }
    // Saving the workspace document failed, or cannot succeed (a read-only folder, told at the
    // first sync); `message` says why. The host keeps trying and calls this again only when a
    // later attempt fails for another reason (or after one succeeded).
    virtual void document_save_failed(const std::string& message) { (void)message; }

    // Window --------------------------------------------------------------------------------
    // The user asked to close the window (the root only). False holds the close: the window
    // stays, and the root asks its own question and calls host::Host::close_window() once
    // the answer lets the window go. Default: the window closes.
    virtual bool window_may_close() { return true; }

    // Layout --------------------------------------------------------------------------------
    // Builds this widget's part of the layout tree and returns its node. Default: one leaf
    // bound to this widget with the default style.
    virtual layout::NodeId build_layout(layout::Tree& tree);
    // Size of a leaf with automatic dimensions. Default: the known sizes, else the available
    // ones, else zero.
    virtual Size measure(const layout::MeasureInput& input);
    // Reads the computed rectangle(s) of the node build_layout returned. Default: nothing.
    virtual void apply_layout(const layout::Tree& tree, layout::NodeId node) {
        (void)tree;
        (void)node;
    }
    // True when build_layout must run again before the next frame (child set or sizes
    // changed). The host also rebuilds after a resize. Default: false.
    virtual bool structure_changed() { return false; }

    // Drawing -------------------------------------------------------------------------------
    virtual void draw(DrawCtx& ctx) = 0;
    // Something visible changed; the host paints a frame. draw() clears the widget's flag.
    virtual bool needs_redraw() const { return false; }
    // A frame is wanted at the display's rate (animations, a running statement's spinner).
    virtual bool needs_animation_frame() const { return false; }

    // Events --------------------------------------------------------------------------------
    // Returns whether the event was consumed.
    virtual bool handle_event(const event::Event& e, EventCtx& ctx) {
        (void)e;
        (void)ctx;
        return false;
    }
    // While true the pointer stays captured by the window (drags continue outside it).
    virtual bool wants_pointer_capture() const { return false; }
    virtual std::optional<CursorShape> cursor_shape() const { return std::nullopt; }
    virtual Rect bounds() const { return {}; }
    virtual std::vector<Widget*> children() { return {}; }

    // Focus and text input ------------------------------------------------------------------
    virtual bool focusable() const { return false; }
    virtual bool focused() const { return false; }
    virtual void set_focused(bool focused) { (void)focused; }
    // The focused text widget's kind; the host enables the input method while one is set.
    virtual std::optional<TextInputKind> text_input_kind() const { return std::nullopt; }
    // Where the input method's candidate window goes (logical pixels).
    virtual std::optional<Rect> ime_cursor_rect() const { return std::nullopt; }
    virtual std::optional<TextReview> text_review() const { return std::nullopt; }
    // Drops an unfinished composition (the input method was reset or focus moved).
    virtual void reset_composition() {}
    // Editing state for save/restore across rebuilds (e.g. caret and scroll), opaque text.
    virtual bool needs_commit() const { return false; }
    virtual std::optional<std::string> get_state() const { return std::nullopt; }
    virtual void set_state(std::string_view state) { (void)state; }

    // Accessibility -------------------------------------------------------------------------
    // This widget's nodes. None: the host uses the children's nodes in its place. The
    // children's nodes are appended to this widget's root node by the host.
    virtual std::optional<a11y::AccessNode> accessibility() const { return std::nullopt; }
    // A request addressed by identifier; returns whether it was taken.
    virtual bool perform_semantic_action(std::string_view id, const a11y::SemanticRequest& req) {
        (void)id;
        (void)req;
        return false;
    }
    // A generic action on one of this widget's own nodes; returns whether it was taken.
    virtual bool perform_action(const a11y::ActionRequest& req) {
        (void)req;
        return false;
    }

    // Extension interfaces ------------------------------------------------------------------
    // Operation kinds this widget accepts through the operation interface.
    virtual std::vector<std::string> accepted_operation_kinds() const { return {}; }
    // Optional interfaces defined by other runtime libraries (resources, operations, search
    // providers), looked up by the interface's name. Default: none. See interface_of().
    virtual void* query_interface(std::string_view name) {
        (void)name;
        return nullptr;
    }
};

// The typed form of query_interface: T names itself with `static constexpr std::string_view
// k_interface_name`.
template <class T>
T* interface_of(Widget& w) {
    return static_cast<T*>(w.query_interface(T::k_interface_name));
}

}  // namespace velm_ui::widget
