/*
 * Lays out, paints and drives a centred notice with one button. Layout stores the area, draw()
 * derives the button rectangle from it, and pointer events and the accessibility node then use
 * that rectangle, so hit testing follows the last drawn frame. Pointer, keyboard and accessibility
 * requests all end in activate(), which only raises flags; the owner collects the result with
 * take_activated().
 */
#include "ui/widgets/empty_state.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <utility>

#include "ui/layout.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/widgets/button.h"

namespace velm_ui::widget::empty_state {

namespace {

constexpr double k_title_size = 17;
constexpr double k_body_size = 13;
constexpr double k_button_size = 12.5;
constexpr double k_body_width = 380;
constexpr double k_button_height = 32;

}  // namespace

EmptyState::EmptyState(std::string title, std::string body, std::string action_label,
                       std::string action_id)
    : title_(std::move(title)),
      body_(std::move(body)),
      action_label_(std::move(action_label)),
      action_id_(std::move(action_id)) {}

// The exchange reports an activation once: a second call with no new activation returns false, and
// several activations before one call count as one.
bool EmptyState::take_activated() {
    return std::exchange(activated_, false);
}

void EmptyState::activate() {
    activated_ = true;
    redraw_ = true;
}

layout::NodeId EmptyState::build_layout(layout::Tree& tree) {
    layout::Style style;
    style.width = layout::Dimension::percent(100);
    style.flex_grow = 1;
    return tree.leaf(style, this);
}

void EmptyState::apply_layout(const layout::Tree& tree, layout::NodeId node) {
    apply_layout(tree.rect(node));
}

void EmptyState::apply_layout(const Rect& rect) {
    // An unchanged rectangle asks for no redraw, so repeated layout passes cost no extra frames.
    if (!(rect == rect_)) {
        rect_ = rect;
        redraw_ = true;
    }
}

void EmptyState::draw(DrawCtx& ctx) {
    redraw_ = false;
    if (rect_.is_empty()) {
        // With no area nothing is painted, so the button rectangle of an earlier frame is dropped;
        // if kept, it would still take clicks.
        button_ = {};
        return;
    }
    text_render::TextRenderer& text = ctx.text;
    const theme::Theme& theme = ctx.theme;
    // Leaves 24 pixels at either side, up to 380 wide: a 300 wide area gives 252, and a very
    // narrow one still gives 40.
    const double body_width = std::min(k_body_width, std::max(rect_.width() - 48, 40.0));
    const text_render::TextMetrics title = text.measure(title_, k_title_size);
    const text_render::TextMetrics body = text.measure(body_, k_body_size, body_width);
    const double label_width = text.measure(action_label_, k_button_size).width;
    // Pads the label by 18 pixels at each side, with a minimum of 140: a 60 wide label gives 140,
    // a 120 wide one 156.
    const double button_width = std::max(label_width + 36, 140.0);
    const double total = title.height + 8 + body.height + 18 + k_button_height;
    const double cx = rect_.center().x;
    // Centres the stack vertically but keeps at least 12 pixels above it: a total of 150 in a
    // height of 160 would leave 5, so 12 is used and the stack runs past the bottom edge.
    double y = rect_.y0 + std::max((rect_.height() - total) / 2, 12.0);

    text.draw_text(ctx.scene, title_, Point{cx - title.width / 2, y}, theme.text, k_title_size,
                   std::max(rect_.width() - 24, 0.0));
    y += title.height + 8;
    // Wrapped lines, each centred.
    const QStringList words = QString::fromStdString(body_).split(' ', Qt::SkipEmptyParts);
    QString line;
    // Draws the collected line, moves y below it and empties it for the next one. The guard keeps
    // an empty body from drawing or advancing.
    auto flush = [&]() {
        if (line.isEmpty()) {
            return;
        }
        const std::string s = line.toStdString();
        const text_render::TextMetrics m = text.measure(s, k_body_size);
        text.draw_text(ctx.scene, s, Point{cx - m.width / 2, y}, theme.text_muted, k_body_size);
        y += m.height;
        line.clear();
    };
    for (const QString& word : words) {
        const QString candidate = line.isEmpty() ? word : line + ' ' + word;
        // Greedy wrap: a word that would overflow starts the next line. The empty check keeps a
        // single word wider than the limit whole on its own line.
        if (!line.isEmpty() &&
            text.measure(candidate.toStdString(), k_body_size).width > body_width) {
            flush();
            line = word;
        } else {
            line = candidate;
        }
    }
    // The loop flushes only on overflow, so the last line is still pending here.
    flush();
    y += 18;
    button_ = Rect::from_size(cx - button_width / 2, y, button_width, k_button_height);
    button::Button::paint(ctx.scene, text, theme, button_, action_label_,
                          button::ButtonStyle::Primary, hovered_, 6, k_button_size);
    if (focused_) {
        ctx.scene.stroke_rounded_rect(button_.inset(-2.5), 8, 1.5, theme.focus);
    }
}

bool EmptyState::handle_event(const event::Event& e, EventCtx& ctx) {
    (void)ctx;
    if (const auto* move = event::as<event::PointerMove>(e)) {
        const bool over = button_.contains(move->logical());
        if (over != hovered_) {
            hovered_ = over;
            redraw_ = true;
        }
        return false;
    }
    if (event::as<event::PointerLeave>(e)) {
        if (hovered_) {
            hovered_ = false;
            redraw_ = true;
        }
        return false;
    }
    if (const auto* button = event::as<event::PointerButtonEvent>(e)) {
        if (button->button == event::PointerButton::Primary && button->pressed &&
            button_.contains(button->logical())) {
            activate();
            return true;
        }
        return false;
    }
    if (const auto* key = event::as<event::KeyEvent>(e)) {
        // Keys that are part of an input method composition, or pressed with a modifier, do not
        // activate the button.
        if (!focused_ || key->composing || !key->modifiers.none()) {
            return false;
        }
        // Space can arrive as a named key or as text, so both forms are accepted.
        if (key->is(event::NamedKey::Enter) || key->is(event::NamedKey::Space) ||
            key->is_text(" ")) {
            activate();
            return true;
        }
    }
    return false;
}

std::optional<CursorShape> EmptyState::cursor_shape() const {
    if (hovered_) {
        return CursorShape::Pointer;
    }
    return std::nullopt;
}

void EmptyState::set_focused(bool focused) {
    if (focused != focused_) {
        focused_ = focused;
        redraw_ = true;
    }
}

std::optional<a11y::AccessNode> EmptyState::accessibility() const {
    a11y::AccessNode node(a11y::Role::Group, title_);
    node.description = body_;
    node.bounds = rect_;
    a11y::AccessNode action(a11y::Role::Button, action_label_);
    action.id = action_id_;
    // Before the first draw, or after one with no area, there is no button rectangle and the node
    // keeps its default bounds.
    if (!button_.is_empty()) {
        action.bounds = button_;
    }
    action.states.focused = focused_;
    action.states.focusable = true;
    node.children.push_back(std::move(action));
    return node;
}

bool EmptyState::perform_semantic_action(std::string_view id, const a11y::SemanticRequest& req) {
    if (id != action_id_) {
        return false;
    }
    switch (req.kind) {
        case a11y::SemanticKind::Default:
        case a11y::SemanticKind::Press:
            activate();
            return true;
        case a11y::SemanticKind::Focus:
            set_focused(true);
            return true;
        case a11y::SemanticKind::Toggle:
        case a11y::SemanticKind::Increment:
        case a11y::SemanticKind::Decrement:
        case a11y::SemanticKind::SetValue:
        case a11y::SemanticKind::ShowMenu:
            return false;
    }
    return false;
}

bool EmptyState::perform_action(const a11y::ActionRequest& req) {
    switch (req.kind) {
        case a11y::ActionKind::Activate:
            activate();
            return true;
        case a11y::ActionKind::Focus:
            set_focused(true);
            return true;
        case a11y::ActionKind::ShowMenu:
        case a11y::ActionKind::Increment:
        case a11y::ActionKind::Decrement:
        case a11y::ActionKind::SetValue:
            return false;
    }
    return false;
}

}  // namespace velm_ui::widget::empty_state
