// The window shell's part of DbClientApp: layout, drawing, event routing, focus and text input.
// Until the shell lands it draws a plain ground with the window's title.
#include "app/db_client_app.h"

#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"

namespace db_client::app {

using velm_ui::Rect;
using velm_ui::Size;
namespace widget = velm_ui::widget;
namespace layout = velm_ui::layout;

void DbClientApp::set_navigator_open(bool open) { window_placeholder_navigator_open_ = open; }
bool DbClientApp::navigator_open() const { return window_placeholder_navigator_open_; }
bool DbClientApp::narrow_window() const {
    return !window_placeholder_rect_.is_empty() && window_placeholder_rect_.width() < 820;
}
void DbClientApp::open_connection_dialog() {
    window_placeholder_dialog_open_ = true;
    request_redraw();
}
bool DbClientApp::connection_dialog_open() const { return window_placeholder_dialog_open_; }
void DbClientApp::poke_status_bubble(widget::Clock::time_point now) { (void)now; }

layout::NodeId DbClientApp::build_layout(layout::Tree& tree) { return Widget::build_layout(tree); }

Size DbClientApp::measure(const layout::MeasureInput& input) {
    return {input.known_width.value_or(input.available_width.value_or(1280)),
            input.known_height.value_or(input.available_height.value_or(800))};
}

void DbClientApp::apply_layout(const layout::Tree& tree, layout::NodeId node) {
    window_placeholder_rect_ = tree.rect(node);
}

bool DbClientApp::structure_changed() { return false; }

void DbClientApp::draw(widget::DrawCtx& ctx) {
    ctx.scene.fill_rect(window_placeholder_rect_, ctx.theme.surface);
    ctx.text.draw_text(ctx.scene, "Database Client",
                       {window_placeholder_rect_.x0 + 24, window_placeholder_rect_.y0 + 24},
                       ctx.theme.text, 18);
    ctx.text.draw_text(ctx.scene, session().status().text,
                       {window_placeholder_rect_.x0 + 24, window_placeholder_rect_.y0 + 56},
                       ctx.theme.text_muted, 13);
    clear_redraw();
}

bool DbClientApp::needs_redraw() const { return redraw_requested(); }
bool DbClientApp::needs_animation_frame() const { return session().running().has_value(); }

bool DbClientApp::handle_event(const velm_ui::event::Event& e, widget::EventCtx& ctx) {
    (void)e;
    (void)ctx;
    return false;
}

bool DbClientApp::wants_pointer_capture() const { return false; }
std::optional<widget::CursorShape> DbClientApp::cursor_shape() const { return std::nullopt; }
Rect DbClientApp::bounds() const { return window_placeholder_rect_; }
std::vector<widget::Widget*> DbClientApp::children() { return {}; }
bool DbClientApp::focusable() const { return false; }
bool DbClientApp::focused() const { return false; }
void DbClientApp::set_focused(bool focused) { (void)focused; }
std::optional<widget::TextInputKind> DbClientApp::text_input_kind() const { return std::nullopt; }
std::optional<Rect> DbClientApp::ime_cursor_rect() const { return std::nullopt; }
std::optional<widget::TextReview> DbClientApp::text_review() const { return std::nullopt; }
void DbClientApp::reset_composition() {}
bool DbClientApp::needs_commit() const { return false; }
std::optional<std::string> DbClientApp::get_state() const { return std::nullopt; }
void DbClientApp::set_state(std::string_view state) { (void)state; }

}  // namespace db_client::app
