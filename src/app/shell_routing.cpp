// DbClientApp's event routing: the dialog takes everything while open; then the empty state,
// the height menu, pointer moves, wheel, keys (shortcuts with Control or Command, the divider,
// Escape), the divider's presses, the click chain, and finally the editor. Presses are tested
// against the rectangles of the last frame drawn.
#include "app/data_tab.h"
#include "app/db_client_app.h"

namespace db_client::app {

using velm_ui::Point;
namespace event = velm_ui::event;
namespace widget = velm_ui::widget;

bool DbClientApp::handle_shortcut(const event::KeyEvent& key) {
    if (!key.modifiers.command()) {
        return false;
    }
    if (key.is_text("n")) {
        open_connection_dialog();
        return true;
    }
    if (key.is(event::NamedKey::Enter)) {
        query_tab_.editor().close_completion();
        if (pending_destructive()) {
            confirm_pending();
        } else {
            run_editor_query();
        }
        request_redraw();
        return true;
    }
    return false;
}

bool DbClientApp::escape_first() {
    if (query_tab_.editor().close_completion() || session_.cancel_export()) {
        request_redraw();
        return true;
    }
    return false;
}

bool DbClientApp::handle_escape() {
    if (escape_first()) {
        return true;
    }
    // A running statement, or the next rows of a result loading.
    if (session_.cancel_running()) {
        request_redraw();
        return true;
    }
    if (pending_destructive()) {
        drop_pending();
        request_redraw();
        return true;
    }
    if (close_snippets_menu()) {
        request_redraw();
        return true;
    }
    if (navigator_.narrow() && navigator_.flap().open.value_or(false)) {
        navigator_.close();
        relayout();
        return true;
    }
    if (session_.cancel_connect()) {
        request_redraw();
        return true;
    }
    return false;
}

bool DbClientApp::handle_primary_press(Point p) {
    if (!toggle_rect_.is_empty() && toggle_rect_.contains(p)) {
        toggle_navigator(navigator_.narrow());
        return true;
    }
    if (!regions_.scrim.is_empty() && regions_.scrim.contains(p) &&
        !regions_.navigator.contains(p)) {
        navigator_.close();
        relayout();
        return true;
    }
    if (navigator_.accepts_presses()) {
        const std::size_t n = session().connections().size();
        if (new_connection_rect_.contains(p)) {
            open_connection_dialog();
            return true;
        }
        // A rectangle whose index the list no longer has (it changed since the frame) is
        // no target.
        for (const auto& [index, rect] : remove_rects_) {
            if (index < n && rect.contains(p)) {
                remove_connection(index);
                relayout();
                return true;
            }
        }
        for (const auto& [index, rect] : row_rects_) {
            if (index < n && rect.contains(p)) {
                connect(session().connections()[index].id);
                request_redraw();
                return true;
            }
        }
    }
    for (const TabRect& t : tab_rects_) {
        if (t.rect.contains(p)) {
            select_tab(t.tab);
            leave_query_tab();
            relayout();
            return true;
        }
    }
    // The confirmation lies over every tab, so its buttons answer in every tab.
    if (pending_destructive()) {
        switch (confirmation_.hit(p)) {
            case ConfirmChoice::Cancel:
                drop_pending();
                request_redraw();
                return true;
            case ConfirmChoice::Run:
                confirm_pending();
                request_redraw();
                return true;
            case ConfirmChoice::None:
                break;
        }
    }
    const bool with_connections = !session().connections().empty();
    if (with_connections && session().tab() == db::ResultTab::Query && query_tab_press(p)) {
        return true;
    }
    if (with_connections && session().tab() == db::ResultTab::Data && data_tab_press(p)) {
        return true;
    }
    if (with_connections && grid_press(p)) {
        return true;
    }
    if (navigator_.accepts_presses() && schema_tree_press(p)) {
        return true;
    }
    if (with_connections && session().tab() == db::ResultTab::Query) {
        editor_focus_press(p);
    }
    return false;
}

// While the question is open it takes every key and every press off its buttons.
bool DbClientApp::confirmation_event(const event::Event& e) {
    if (const auto* key = event::as<event::KeyEvent>(e)) {
        if (key->composing)
            return true;
        switch (confirmation_.key(*key)) {
            case ConfirmChoice::Cancel:
                drop_pending();
                break;
            case ConfirmChoice::Run:
                confirm_pending();
                break;
            case ConfirmChoice::None:
                break;
        }
        request_redraw();
        return true;
    }
    if (const auto* button = event::as<event::PointerButtonEvent>(e)) {
        pointer_ = button->logical();
        if (button->button == event::PointerButton::Primary && button->pressed) {
            const ConfirmChoice choice = confirmation_.hit(pointer_);
            if (choice == ConfirmChoice::Cancel)
                drop_pending();
            else if (choice == ConfirmChoice::Run)
                confirm_pending();
        }
        request_redraw();
        return true;
    }
    if (event::as<event::ImeEvent>(e) || event::as<event::WheelEvent>(e))
        return true;
    return false;
}

bool DbClientApp::handle_event(const event::Event& e, widget::EventCtx& ctx) {
    if (dialog_.is_open()) {
        // The pointer is followed under the dialog too, so no hover from before it opened is
        // drawn once it closes.
        if (const auto* move = event::as<event::PointerMove>(e)) {
            pointer_ = move->logical();
            hovered_row_.reset();
        } else if (const auto* button = event::as<event::PointerButtonEvent>(e)) {
            pointer_ = button->logical();
        }
        if (std::optional<db::ConnectionRecord> record = dialog_.handle_event(e, ctx)) {
            save_connection(std::move(*record));
            relayout();
        }
        request_redraw();
        return true;
    }
    if (trust_question()) {
        if (const auto* button = event::as<event::PointerButtonEvent>(e)) {
            if (button->button == event::PointerButton::Primary && button->pressed) {
                answer_trust(trust_prompt_.press(button->logical()));
            }
        } else if (const auto* key = event::as<event::KeyEvent>(e)) {
            answer_trust(trust_prompt_.key(*key));
        } else if (const auto* move = event::as<event::PointerMove>(e)) {
            pointer_ = move->logical();
        }
        request_redraw();
        return true;
    }
    if (grid_event(e, ctx)) {
        return true;
    }
    const bool with_connections = !session().connections().empty();
    const bool query_tab = with_connections && session().tab() == db::ResultTab::Query;
    if (!with_connections) {
        empty_state_.handle_event(e, ctx);
        if (empty_state_.take_activated()) {
            open_connection_dialog();
            return true;
        }
    }
    const auto* key = event::as<event::KeyEvent>(e);
    if (pending_destructive() && confirmation_event(e)) {
        return true;
    }
    if (query_tab && height_menu_open()) {
        if (key && !key->composing && handle_shortcut(*key)) {
            return true;
        }
        if (height_menu_event(e, ctx)) {
            request_redraw();
            return true;
        }
    }
    if (const auto* move = event::as<event::PointerMove>(e)) {
        pointer_ = move->logical();
        hovered_row_.reset();
        for (const auto& [index, rect] : row_rects_) {
            if (rect.contains(pointer_)) {
                hovered_row_ = index;
                break;
            }
        }
        // Hover feedback (rows, tabs, buttons, the bubble's corner) is drawn from the pointer.
        request_redraw();
        if (tabs_pointer_moved(pointer_)) {
            request_redraw();
            return true;
        }
    } else if (const auto* focus = event::as<event::FocusChange>(e)) {
        if (!focus->focused) {
            end_divider_drag();
        }
    } else if (event::as<event::PointerLeave>(e)) {
        // Nowhere near the window: no hover feedback, and the bubble's corner zone lets go.
        pointer_ = {-1e9, -1e9};
        hovered_row_.reset();
        request_redraw();
    } else if (const auto* wheel = event::as<event::WheelEvent>(e)) {
        pointer_ = wheel->logical();
        if (query_tab && query_tab_.editor().completion_contains(pointer_) &&
            editor_event(e, ctx)) {
            return true;
        }
        if (tabs_wheel(*wheel, pointer_)) {
            request_redraw();
            return true;
        }
    } else if (key && !key->composing) {
        if (handle_shortcut(*key)) {
            return true;
        }
        if (query_tab && divider_focused() && divider_key(*key)) {
            request_redraw();
            return true;
        }
        if (key->is(event::NamedKey::Escape) && handle_escape()) {
            return true;
        }
    } else if (const auto* button = event::as<event::PointerButtonEvent>(e)) {
        pointer_ = button->logical();
        // The completion list lies over the divider and the grid: its rows come first.
        if (query_tab && button->pressed && query_tab_.editor().completion_contains(pointer_) &&
            editor_event(e, ctx)) {
            request_redraw();
            return true;
        }
        if (query_tab && divider_pointer_button(*button, pointer_)) {
            request_redraw();
            return true;
        }
        if (button->button == event::PointerButton::Primary && button->pressed &&
            handle_primary_press(pointer_)) {
            request_redraw();
            return true;
        }
    }
    if (query_tab && editor_event(e, ctx)) {
        return true;
    }
    if (with_connections && session().tab() == db::ResultTab::Data &&
        data_tab_event(data_pager_, session_, page_guard(), e)) {
        request_redraw();
        return true;
    }
    return false;
}

}  // namespace db_client::app
