/*
 * Places, draws and drives a pop-up list of labelled items. Opening computes one rectangle from
 * the labels, and drawing, hit testing and accessibility derive each row from it, so they agree
 * even before the first frame. Keyboard, pointer and accessibility input share one focused index,
 * and picking an item by any of them records its index and closes the menu. The owner then
 * collects that index once with take_chosen.
 */
#include "ui/widgets/context_menu.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/widgets/font.h"
#include "ui/widgets/text_util.h"

namespace velm_ui::widget::context_menu {

namespace {

constexpr double k_item_height = 28;
constexpr double k_pad = 4;
// Counted from the menu's edge, not the item's: drawing subtracts k_pad, so a label starts 14 - 4
// = 10 inside its row.
constexpr double k_label_inset = 14;
constexpr double k_min_width = 180;
constexpr double k_margin = 4;
constexpr double k_text_size = 13;

}  // namespace

// Does not resize the rectangle. Items added while the menu is open need a reanchor call to get
// room.
ContextMenu& ContextMenu::push(std::string label) {
    items_.push_back(std::move(label));
    return *this;
}

void ContextMenu::place(const Rect& anchor, const Rect& bounds) {
    // Measured without a renderer, with the renderer's font, so the menu can be placed (and its
    // items hit) before its first frame.
    const QFontMetricsF metrics(sans_font(default_sans_family(), k_text_size), metrics_device());
    // The widest label decides: one 200 wide gives 200 + 28 + 8 = 236. The limit from the bounds
    // is applied last and may take the width below k_min_width; drawing then passes each label the
    // width that is left.
    double width = k_min_width;
    for (const std::string& item : items_) {
        width = std::max(width, std::ceil(metrics.horizontalAdvance(qstr(item))) +
                                    2 * k_label_inset + 2 * k_pad);
    }
    width = std::min(width, std::max(bounds.width() - 2 * k_margin, 0.0));
    const double height = 2 * k_pad + k_item_height * static_cast<double>(items_.size());
    double x = anchor.center().x - width / 2;
    // Centred on the anchor, then pushed inside the margins. With bounds from 0, an anchor centred
    // at 50 and a width of 180, x moves from -40 to 4.
    x = std::clamp(x, bounds.x0 + k_margin, std::max(bounds.x1 - width - k_margin, bounds.x0));
    double y = anchor.y1 + 2;
    // Flips above the anchor when the space below is too short. Three items are 92 high: under an
    // anchor from 490 to 510 in bounds ending at 600, the menu would reach 604, past 596, so it
    // starts at 490 - 2 - 92 = 396.
    if (y + height > bounds.y1 - k_margin) {
        y = anchor.y0 - 2 - height;
    }
    // When neither side has room the top wins, and the menu may run past the lower bound.
    y = std::max(y, bounds.y0 + k_margin);
    rect_ = Rect::from_size(x, y, width, height);
}

void ContextMenu::open_anchored(const Rect& anchor, const Rect& bounds) {
    place(anchor, bounds);
    open_ = true;
    // Opens with nothing highlighted. focus_first_action has to be called after this, as it does
    // nothing on a closed menu.
    focused_.reset();
    redraw_ = true;
}

// Follows a moved anchor or resized window without losing the highlighted item.
void ContextMenu::reanchor(const Rect& anchor, const Rect& bounds) {
    if (!open_) {
        return;
    }
    place(anchor, bounds);
    redraw_ = true;
}

// Leaves chosen_ alone: click_item sets it just before closing, and the owner reads it afterwards.
void ContextMenu::close() {
    if (open_) {
        redraw_ = true;
    }
    open_ = false;
    focused_.reset();
}

void ContextMenu::focus_first_action() {
    if (open_ && !items_.empty()) {
        focused_ = 0;
        redraw_ = true;
    }
}

// Plain arithmetic on the placed rectangle: with the menu's top at 100, row 2 spans 160 to 188. A
// closed menu or an index out of range gives an empty rectangle.
Rect ContextMenu::item_rect(std::size_t i) const {
    if (!open_ || i >= items_.size()) {
        return {};
    }
    const double top = rect_.y0 + k_pad + k_item_height * static_cast<double>(i);
    return Rect{rect_.x0 + k_pad, top, rect_.x1 - k_pad, top + k_item_height};
}

void ContextMenu::click_item(std::size_t i) {
    if (i >= items_.size()) {
        return;
    }
    chosen_ = i;
    close();
}

// Hands a choice out once and forgets it, so polling again returns nothing until the next pick.
std::optional<std::size_t> ContextMenu::take_chosen() {
    return std::exchange(chosen_, std::nullopt);
}

std::optional<std::size_t> ContextMenu::item_at(Point p) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (item_rect(i).contains(p)) {
            return i;
        }
    }
    return std::nullopt;
}

void ContextMenu::step_focus(int delta) {
    if (items_.empty()) {
        return;
    }
    const int n = static_cast<int>(items_.size());
    // Without a focused item, a forward step lands on the first and a backward step on the last.
    int i = focused_ ? static_cast<int>(*focused_) + delta : (delta > 0 ? 0 : n - 1);
    // In C++ the remainder of a negative number is negative, hence the added n: with four items,
    // -1 becomes 3 and 4 becomes 0.
    i = ((i % n) + n) % n;
    focused_ = static_cast<std::size_t>(i);
    redraw_ = true;
}

// True means the event was used up here. A closed menu uses none.
bool ContextMenu::handle_event(const event::Event& e, EventCtx& ctx) {
    (void)ctx;
    if (!open_) {
        return false;
    }
    using event::NamedKey;
    if (const auto* key = event::as<event::KeyEvent>(e)) {
        // Keys that belong to an input method's composition are left to it.
        if (key->composing) {
            return false;
        }
        if (!key->has_named) {
            // A space can arrive as text or as a named key, and both pick the focused item.
            if (key->text == " " && focused_) {
                click_item(*focused_);
                return true;
            }
            return false;
        }
        switch (key->named) {
            case NamedKey::Down:
                step_focus(1);
                return true;
            case NamedKey::Up:
                step_focus(-1);
                return true;
            case NamedKey::Tab:
                step_focus(key->modifiers.shift ? -1 : 1);
                return true;
            case NamedKey::Home:
                // Dropping the focus first makes the step start from the end it enters by, here
                // the first item.
                focused_.reset();
                step_focus(1);
                return true;
            case NamedKey::End:
                focused_.reset();
                step_focus(-1);
                return true;
            case NamedKey::Enter:
            case NamedKey::Space:
                if (focused_) {
                    click_item(*focused_);
                }
                return true;
            case NamedKey::Escape:
                close();
                return true;
            case NamedKey::Menu:
                close();
                return true;
            case NamedKey::Backspace:
            case NamedKey::Delete:
            case NamedKey::Left:
            case NamedKey::Right:
            case NamedKey::PageUp:
            case NamedKey::PageDown:
            case NamedKey::Insert:
            case NamedKey::F1:
            case NamedKey::F2:
            case NamedKey::F3:
            case NamedKey::F4:
            case NamedKey::F5:
            case NamedKey::F6:
            case NamedKey::F7:
            case NamedKey::F8:
            case NamedKey::F9:
            case NamedKey::F10:
            case NamedKey::F11:
            case NamedKey::F12:
                return false;
        }
        return false;
    }
    if (const auto* move = event::as<event::PointerMove>(e)) {
        pointer_ = move->logical();
        if (const auto hit = item_at(pointer_)) {
            // Hovering moves the same focus the arrow keys use, and asks for a redraw only when
            // the row changes. Over the padding the last row stays focused.
            if (focused_ != hit) {
                focused_ = hit;
                redraw_ = true;
            }
            return true;
        }
        return rect_.contains(pointer_);
    }
    if (const auto* button = event::as<event::PointerButtonEvent>(e)) {
        pointer_ = button->logical();
        if (!rect_.contains(pointer_)) {
            // A press outside dismisses the menu and is spent doing so.
            if (button->pressed) {
                close();
                return true;
            }
            return false;
        }
        // The pick happens on the press, not the release. Other buttons, releases and presses on
        // the padding are used up without closing the menu.
        if (button->pressed && button->button == event::PointerButton::Primary) {
            if (const auto hit = item_at(pointer_)) {
                click_item(*hit);
            }
        }
        return true;
    }
    if (const auto* wheel = event::as<event::WheelEvent>(e)) {
        // A wheel turn over the menu is used up although nothing here scrolls.
        return rect_.contains(wheel->logical());
    }
    if (const auto* focus = event::as<event::FocusChange>(e)) {
        if (!focus->focused) {
            // Losing focus dismisses the menu, but the event is still reported as unused.
            close();
        }
    }
    return false;
}

std::optional<CursorShape> ContextMenu::cursor_shape() const {
    if (open_ && item_at(pointer_)) {
        return CursorShape::Pointer;
    }
    return std::nullopt;
}

void ContextMenu::draw(DrawCtx& ctx) {
    redraw_ = false;
    if (!open_) {
        return;
    }
    const theme::Theme& theme = ctx.theme;
    const double radius = std::min(std::min(rect_.width(), rect_.height()) / 2, 8.0);
    ctx.scene.fill_rounded_rect(rect_, radius, chrome::shell::panel_ground(theme));
    surface::edge_outline(ctx.scene, rect_, radius, chrome::shell::panel_border(theme));
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const Rect r = item_rect(i);
        // An empty focused_ equals no index, so no row is highlighted then.
        if (focused_ == i) {
            ctx.scene.fill_rounded_rect(r, 5, paint::with_alpha(theme.tint, 26));
        }
        const text_render::TextMetrics m = ctx.text.measure(items_[i], k_text_size);
        ctx.text.draw_text(ctx.scene, items_[i],
                           Point{r.x0 + k_label_inset - k_pad, r.y0 + (r.height() - m.height) / 2},
                           theme.text, k_text_size,
                           std::max(r.width() - 2 * (k_label_inset - k_pad), 0.0));
    }
}

std::optional<a11y::AccessNode> ContextMenu::accessibility() const {
    if (!open_) {
        return std::nullopt;
    }
    a11y::AccessNode node(a11y::Role::Menu, "Menu");
    node.bounds = rect_;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        a11y::AccessNode item(a11y::Role::MenuItem, items_[i]);
        item.bounds = item_rect(i);
        item.states.focused = focused_ == i;
        item.states.focusable = true;
        // Children keep the order of items_, the same index perform_action uses to find an item.
        node.children.push_back(std::move(item));
    }
    return node;
}

bool ContextMenu::perform_action(const a11y::ActionRequest& req) {
    const auto item = req.item();
    // Also turns down an index that no longer exists, such as from a request made before the menu
    // closed or changed.
    if (!open_ || !item || *item >= items_.size()) {
        return false;
    }
    switch (req.kind) {
        case a11y::ActionKind::Activate:
            click_item(*item);
            return true;
        case a11y::ActionKind::Focus:
            focused_ = *item;
            redraw_ = true;
            return true;
        case a11y::ActionKind::ShowMenu:
        case a11y::ActionKind::Increment:
        case a11y::ActionKind::Decrement:
        case a11y::ActionKind::SetValue:
            return false;
    }
    return false;
}

}  // namespace velm_ui::widget::context_menu
