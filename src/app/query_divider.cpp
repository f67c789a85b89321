/*
 * Turns keys and accessibility actions on the splitter into one stored request, which take_request
 * hands over and clears. handle_key and perform_action both write through set, so a request not
 * taken before the next one is replaced, not queued or summed. The strip's rectangle, height and
 * automatic flag are filled in by QueryTab::relayout; drawing, the cursor test and the
 * accessibility node just read them.
 */
#include "app/query_divider.h"

#include <cmath>
#include <cstdio>

#include "ui/scene.h"
#include "ui/theme.h"

namespace db_client::app {

namespace event = velm_ui::event;
namespace a11y = velm_ui::a11y;

// Writes both fields together: with d left at 0, a Reset or OpenMenu cannot inherit the step of an
// earlier Adjust.
void QueryDivider::set(Request r, double d) {
    request = r;
    delta = d;
}

bool QueryDivider::handle_key(const event::KeyEvent& key) {
    // While an input method is composing, Enter and Space belong to the composition, so the key is
    // left alone.
    if (key.composing)
        return false;
    // Space can arrive as a named key or only as the text " "; both forms open the menu.
    if (key.is(event::NamedKey::Enter) || key.is(event::NamedKey::Menu) ||
        key.is(event::NamedKey::Space) || (!key.has_named && key.text == " ")) {
        set(Request::OpenMenu);
    } else if (key.is(event::NamedKey::Down)) {
        set(Request::Adjust, k_step);
    } else if (key.is(event::NamedKey::Up)) {
        set(Request::Adjust, -k_step);
    } else if (key.is(event::NamedKey::Home)) {
        set(Request::Reset);
    } else {
        return false;
    }
    return true;
}

std::pair<QueryDivider::Request, double> QueryDivider::take_request() {
    std::pair<Request, double> out{request, delta};
    request = Request::None;
    delta = 0;
    return out;
}

std::string QueryDivider::value_text() const {
    char buf[64];
    // Rounds to whole pixels for display only: a manual height of 130.6 reads "Manual, 131
    // pixels".
    std::snprintf(buf, sizeof buf, automatic ? "Automatic, %.0f pixels" : "Manual, %.0f pixels",
                  height);
    return buf;
}

velm_ui::layout::NodeId QueryDivider::build_layout(velm_ui::layout::Tree& tree) {
    velm_ui::layout::Style style;
    style.width = velm_ui::layout::Dimension::percent(100);
    style.height = velm_ui::layout::Dimension::points(k_height);
    return tree.leaf(style, this);
}

void QueryDivider::draw(velm_ui::widget::DrawCtx& ctx) {
    const auto& t = ctx.theme;
    const velm_ui::Point c = rect.center();
    ctx.scene.fill_rect({rect.x0 + 8, c.y - 0.5, rect.x1 - 8, c.y + 0.5}, t.border);
    ctx.scene.fill_rounded_rect({c.x - 24, c.y - 1.5, c.x + 24, c.y + 1.5}, 1.5,
                                has_focus ? t.control : t.text_muted);
}

bool QueryDivider::handle_event(const event::Event& e, velm_ui::widget::EventCtx& ctx) {
    (void)ctx;
    if (const auto* key = event::as<event::KeyEvent>(e))
        return handle_key(*key);
    return false;
}

std::optional<velm_ui::widget::CursorShape> QueryDivider::cursor_shape() const {
    // Tests the last point given to set_pointer, so the cursor is right only while the owner keeps
    // passing pointer moves on.
    if (rect.contains(pointer_))
        return velm_ui::widget::CursorShape::ResizeVertical;
    return std::nullopt;
}

std::optional<a11y::AccessNode> QueryDivider::accessibility() const {
    a11y::AccessNode node(a11y::Role::Splitter, "Query editor height");
    node.description =
        "Arrow keys resize. Home resets automatic height. Enter opens resize actions.";
    node.value = value_text();
    node.id = std::string(widget_id());
    node.bounds = rect;
    node.states.focusable = true;
    node.states.focused = has_focus;
    return node;
}

bool QueryDivider::perform_action(const a11y::ActionRequest& req) {
    switch (req.kind) {
        case a11y::ActionKind::Activate:
        case a11y::ActionKind::ShowMenu:
            set(Request::OpenMenu);
            return true;
        // Increment matches the Down key and Decrement the Up key, so both routes move the height
        // by the same k_step.
        case a11y::ActionKind::Increment:
            set(Request::Adjust, k_step);
            return true;
        case a11y::ActionKind::Decrement:
            set(Request::Adjust, -k_step);
            return true;
        case a11y::ActionKind::Focus:
        case a11y::ActionKind::SetValue:
            return false;
    }
    return false;
}

}  // namespace db_client::app
