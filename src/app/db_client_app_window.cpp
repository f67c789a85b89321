// The window shell's part of DbClientApp: the state the launch and operations reach, layout,
// children, focus and text input. Drawing is in shell_draw.cpp, event routing in
// shell_routing.cpp.
#include <algorithm>

#include "app/db_client_app.h"
#include "app/status_text.h"
#include "ui/layout.h"

namespace db_client::app {

using velm_ui::Point;
using velm_ui::Rect;
using velm_ui::Size;
namespace event = velm_ui::event;
namespace layout = velm_ui::layout;
namespace widget = velm_ui::widget;

// Shell state reached by the launch and the operations ------------------------------------------

void DbClientApp::set_navigator_open(bool open) {
    navigator_.flap().open = open;
    // Layout is redone at once because the regions depend on how far the navigator is revealed.
    relayout();
}

bool DbClientApp::navigator_open() const {
    // Asks for the effective state, not the flag set_navigator_open writes; the two need not
    // agree.
    return navigator_.effective_open();
}

bool DbClientApp::narrow_window() const {
    // Before the first layout the rectangle is empty and counts as not narrow, so open_relation
    // does not close the navigator then. A width exactly at the breakpoint is not narrow either.
    return !window_rect_.is_empty() && window_rect_.width() < k_nav_breakpoint;
}

void DbClientApp::open_connection_dialog() {
    dialog_.open();
    request_redraw();
}

bool DbClientApp::connection_dialog_open() const {
    return dialog_.is_open();
}

void DbClientApp::poke_status_bubble(widget::Clock::time_point now) {
    notice_.poke(now);
    request_redraw();
}

void DbClientApp::take_empty_state_action() {
    if (empty_state_.take_activated()) {
        open_connection_dialog();
    }
}

void DbClientApp::toggle_navigator(bool narrow) {
    navigator_.toggle(narrow);
    relayout();
}

std::string DbClientApp::bubble_text() const {
    return app::status_text(session());
}

// Layout ---------------------------------------------------------------------------------------

layout::NodeId DbClientApp::build_layout(layout::Tree& tree) {
    std::vector<layout::NodeId> nodes;
    // children() depends on the current state, so the tree built here is valid only until
    // structure_changed() reports a difference.
    for (widget::Widget* child : children()) {
        nodes.push_back(child->build_layout(tree));
    }
    layout::Style style;
    style.width = layout::Dimension::percent(100);
    style.height = layout::Dimension::percent(100);
    const layout::NodeId root = tree.container(style, std::move(nodes));
    tree.bind(root, this);
    return root;
}

Size DbClientApp::measure(const layout::MeasureInput& input) {
    // Each axis is settled on its own: a known size wins, then the available one, then the
    // default. A known width of 900 with 1200 available and no height given yields 900 by 800.
    return {input.known_width.value_or(input.available_width.value_or(1280)),
            input.known_height.value_or(input.available_height.value_or(800))};
}

void DbClientApp::apply_layout(const layout::Tree& tree, layout::NodeId node) {
    // The order matters: the navigator needs the new width, and relayout() reads both the stored
    // rectangle and the navigator's updated state.
    window_rect_ = tree.rect(node);
    navigator_.update(window_rect_.width(), widget::Clock::now());
    relayout();
}

void DbClientApp::relayout() {
    regions_ = layout_shell(window_rect_, navigator_.narrow(), navigator_.reveal(),
                            navigator_.slide(), session().connections().size());
    toggle_rect_ = toggle_shown(navigator_.narrow(), navigator_.reveal())
                       ? app::toggle_rect(regions_.main, metrics_)
                       : Rect{};
    if (navigator_.narrow() && navigator_.reveal() > 0.5)
        toggle_rect_ = drawer_close_rect(regions_.navigator);
    layout_tabs(regions_.main, metrics_);
    // Here rather than only in apply_layout: a metrics change at draw time moves it too.
    if (session().connections().empty()) {
        empty_state_.apply_layout(below_header(regions_.main, metrics_));
    }
    request_redraw();
}

DbClientApp::LayoutSignature DbClientApp::layout_signature() const {
    const db::ResultTab tab = session().tab();
    return {session().connections().empty(), tab == db::ResultTab::Query && height_menu_open(), tab,
            connection_dialog_open()};
}

bool DbClientApp::structure_changed() {
    bool changed = false;
    for (widget::Widget* child : children()) {
        // The child's call stands before the || so that it runs even when changed is already true;
        // the other way round, later children would be skipped. The same holds for
        // take_width_changed below.
        changed = child->structure_changed() || changed;
    }
    changed = query_tab_.take_width_changed() || changed;
    const LayoutSignature now = layout_signature();
    // The first call has no signature to compare with and so reports a change.
    if (!last_signature_ || !(*last_signature_ == now)) {
        changed = true;
    }
    last_signature_ = now;
    return changed;
}

// Children, focus and text input ---------------------------------------------------------------

std::vector<widget::Widget*> DbClientApp::children() {
    if (session().connections().empty()) {
        return {&empty_state_};
    }
    // Behind the modal dialog the editor, divider and menu are neither reachable by semantic
    // requests nor part of the accessibility tree: the dialog's subtree stands alone.
    if (session().tab() != db::ResultTab::Query || connection_dialog_open()) {
        return {};
    }
    std::vector<widget::Widget*> out{&query_tab_.editor_child(), &query_tab_.divider()};
    if (query_tab_.height_menu().is_open()) {
        out.push_back(&query_tab_.height_menu());
    }
    return out;
}

bool DbClientApp::editor_shown() const {
    return !session().connections().empty() && session().tab() == db::ResultTab::Query;
}

bool DbClientApp::wants_pointer_capture() const {
    // Tested without editor_shown(), so a divider drag in progress keeps the pointer whatever the
    // tab.
    if (query_tab_.dragging()) {
        return true;
    }
    return editor_shown() && query_tab_.editor().wants_pointer_capture();
}

std::optional<widget::CursorShape> DbClientApp::cursor_shape() const {
    if (session().connections().empty()) {
        return empty_state_.cursor_shape();
    }
    if (session().tab() != db::ResultTab::Query) {
        return std::nullopt;
    }
    // The divider is tested before the editor, so its resize cursor wins wherever the two meet.
    if (query_tab_.regions().divider.contains(pointer_)) {
        return widget::CursorShape::ResizeVertical;
    }
    return query_tab_.editor().cursor_shape();
}

Rect DbClientApp::bounds() const {
    return window_rect_;
}
bool DbClientApp::focusable() const {
    // The root takes no focus itself: focused() passes on the editor's state, and set_focused()
    // ignores its argument.
    return false;
}

bool DbClientApp::focused() const {
    if (table_editor_.editing()) {
        return true;
    }
    return editor_shown() && query_tab_.editor().focused();
}

void DbClientApp::set_focused(bool focused) {
    (void)focused;
}

std::optional<widget::TextInputKind> DbClientApp::text_input_kind() const {
    if (const auto* input = dialog_.focused_input()) {
        return input->text_input_kind();
    }
    if (dialog_.is_open()) {
        return std::nullopt;
    }
    if (table_editor_.editing()) {
        return table_editor_.input().text_input_kind();
    }
    if (focused()) {
        return widget::TextInputKind::Editor;
    }
    return std::nullopt;
}

std::optional<Rect> DbClientApp::ime_cursor_rect() const {
    if (const auto* input = dialog_.focused_input()) {
        return input->ime_cursor_rect();
    }
    if (!dialog_.is_open() && table_editor_.editing()) {
        return table_editor_.input().ime_cursor_rect();
    }
    if (!dialog_.is_open() && focused()) {
        return query_tab_.editor().ime_cursor_rect();
    }
    return std::nullopt;
}

std::optional<widget::TextReview> DbClientApp::text_review() const {
    if (editor_shown()) {
        return query_tab_.editor().text_review();
    }
    return std::nullopt;
}

void DbClientApp::reset_composition() {
    if (editor_shown()) {
        query_tab_.editor().reset_composition();
    }
}

bool DbClientApp::needs_commit() const {
    return editor_shown() && query_tab_.editor().needs_commit();
}

std::optional<std::string> DbClientApp::get_state() const {
    if (editor_shown()) {
        return query_tab_.editor().get_state();
    }
    return std::nullopt;
}

void DbClientApp::set_state(std::string_view state) {
    // The saved state is the editor's alone, and a state that arrives while the editor is not
    // shown is dropped.
    if (editor_shown()) {
        query_tab_.editor().set_state(state);
    }
}

}  // namespace db_client::app
