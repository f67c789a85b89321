#include "ui/widgets/completion_popup.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"

namespace velm_ui::widget::completion {

namespace {

constexpr double k_pad = 4;
constexpr double k_label_size = 13;
constexpr double k_kind_size = 11.5;
constexpr double k_inset = 10;
constexpr double k_gap = 16;
constexpr double k_min_width = 260;
constexpr double k_max_width = 520;
constexpr double k_margin = 4;

std::string kind_text(const Item& item) {
    if (item.detail.empty()) {
        return item.kind;
    }
    return item.kind.empty() ? item.detail : item.kind + " · " + item.detail;
}

}  // namespace

void CompletionPopup::show(Proposal proposal, bool keep_selection) {
    std::string was;
    if (keep_selection && open_ && selected_ < proposal_.items.size()) {
        was = proposal_.items[selected_].label;
    }
    proposal_ = std::move(proposal);
    if (proposal_.items.empty()) {
        close();
        return;
    }
    selected_ = 0;
    if (!was.empty()) {
        for (std::size_t i = 0; i < proposal_.items.size(); ++i) {
            if (proposal_.items[i].label == was) {
                selected_ = i;
                break;
            }
        }
    }
    if (!open_ || !keep_selection) {
        first_visible_ = 0;
    }
    open_ = true;
    keep_visible();
}

void CompletionPopup::close() {
    open_ = false;
    proposal_ = {};
    selected_ = 0;
    first_visible_ = 0;
}

std::optional<std::size_t> CompletionPopup::selected() const {
    if (!open_) {
        return std::nullopt;
    }
    return selected_;
}

const Item* CompletionPopup::selected_item() const {
    return open_ && selected_ < proposal_.items.size() ? &proposal_.items[selected_] : nullptr;
}

void CompletionPopup::select(std::size_t index) {
    if (open_ && index < proposal_.items.size()) {
        selected_ = index;
        keep_visible();
    }
}

void CompletionPopup::step(int delta, bool wrap) {
    const auto n = static_cast<long>(proposal_.items.size());
    long i = static_cast<long>(selected_) + delta;
    if (wrap) {
        i = ((i % n) + n) % n;
    } else {
        i = std::clamp(i, 0L, n - 1);
    }
    selected_ = static_cast<std::size_t>(i);
    keep_visible();
}

void CompletionPopup::keep_visible() {
    const std::size_t n = proposal_.items.size();
    const std::size_t rows = std::min(k_visible_rows, n);
    if (selected_ < first_visible_) {
        first_visible_ = selected_;
    } else if (selected_ >= first_visible_ + rows) {
        first_visible_ = selected_ + 1 - rows;
    }
    first_visible_ = std::min(first_visible_, n - rows);
}

bool CompletionPopup::scroll_rows(int rows) {
    const std::size_t n = proposal_.items.size();
    if (!open_ || n <= k_visible_rows) {
        return false;
    }
    const long last = static_cast<long>(n - k_visible_rows);
    const long next = std::clamp(static_cast<long>(first_visible_) + rows, 0L, last);
    if (next == static_cast<long>(first_visible_)) {
        return false;
    }
    first_visible_ = static_cast<std::size_t>(next);
    return true;
}

CompletionPopup::KeyResult CompletionPopup::handle_key(const event::KeyEvent& key) {
    if (!open_ || key.composing || !key.has_named) {
        return KeyResult::Ignored;
    }
    const event::Modifiers& m = key.modifiers;
    using event::NamedKey;
    switch (key.named) {
        case NamedKey::Down:
        case NamedKey::Up:
            if (!m.none()) {
                return KeyResult::Ignored;
            }
            step(key.named == NamedKey::Down ? 1 : -1, true);
            return KeyResult::Moved;
        case NamedKey::PageDown:
        case NamedKey::PageUp:
            if (!m.none()) {
                return KeyResult::Ignored;
            }
            step(static_cast<int>(key.named == NamedKey::PageDown ? k_visible_rows - 1
                                                                  : 1 - k_visible_rows),
                 false);
            return KeyResult::Moved;
        case NamedKey::Enter:
        case NamedKey::Tab:
            return m.none() ? KeyResult::Accept : KeyResult::Ignored;
        case NamedKey::Escape:
            return KeyResult::Close;
        case NamedKey::Backspace:
        case NamedKey::Delete:
        case NamedKey::Left:
        case NamedKey::Right:
        case NamedKey::Home:
        case NamedKey::End:
        case NamedKey::Space:
        case NamedKey::Menu:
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
            return KeyResult::Ignored;
    }
    return KeyResult::Ignored;
}

Rect CompletionPopup::row_rect(std::size_t visible_index) const {
    const double top = rect_.y0 + k_pad + row_height_ * static_cast<double>(visible_index);
    return Rect{rect_.x0 + k_pad, top, rect_.x1 - k_pad, top + row_height_};
}

std::optional<std::size_t> CompletionPopup::item_at(Point p) const {
    if (!open_ || !rect_.contains(p)) {
        return std::nullopt;
    }
    const std::size_t rows = std::min(k_visible_rows, proposal_.items.size());
    for (std::size_t i = 0; i < rows; ++i) {
        if (row_rect(i).contains(p)) {
            return first_visible_ + i;
        }
    }
    return std::nullopt;
}

void CompletionPopup::draw(Scene& scene, text_render::TextRenderer& text, const theme::Theme& theme,
                           const Rect& anchor, const Rect& bounds) {
    if (!open_) {
        return;
    }
    row_height_ = std::round(24 * theme.text_scale);
    const std::size_t rows = std::min(k_visible_rows, proposal_.items.size());
    // The width fits the rows shown, so scrolling may widen the list but typing rarely does.
    double label_w = 0;
    double kind_w = 0;
    for (std::size_t i = first_visible_; i < first_visible_ + rows; ++i) {
        const Item& item = proposal_.items[i];
        label_w = std::max(label_w, text.measure(item.label, k_label_size).width);
        kind_w = std::max(kind_w, text.measure(kind_text(item), k_kind_size).width);
    }
    double width = std::ceil(label_w + kind_w + k_gap + 2 * (k_inset + k_pad));
    width = std::clamp(width, k_min_width, k_max_width);
    width = std::min(width, std::max(bounds.width() - 2 * k_margin, 0.0));
    const double height = 2 * k_pad + row_height_ * static_cast<double>(rows);
    double x = std::clamp(anchor.x0 - k_inset - k_pad, bounds.x0 + k_margin,
                          std::max(bounds.x1 - width - k_margin, bounds.x0));
    double y = anchor.y1 + 2;
    if (y + height > bounds.y1 - k_margin && anchor.y0 - 2 - height >= bounds.y0 + k_margin) {
        y = anchor.y0 - 2 - height;
    }
    rect_ = Rect::from_size(x, y, width, height);

    const double radius = std::min(std::min(rect_.width(), rect_.height()) / 2, 8.0);
    scene.fill_rounded_rect(rect_, radius, chrome::shell::panel_ground(theme));
    surface::edge_outline(scene, rect_, radius, chrome::shell::panel_border(theme));
    scene.push_layer(rect_);
    const double inner = rect_.width() - 2 * (k_inset + k_pad);
    for (std::size_t v = 0; v < rows; ++v) {
        const std::size_t i = first_visible_ + v;
        const Item& item = proposal_.items[i];
        const Rect r = row_rect(v);
        if (i == selected_) {
            scene.fill_rounded_rect(r, 5, paint::with_alpha(theme.tint, 34));
        }
        const std::string kind = kind_text(item);
        const text_render::TextMetrics km = text.measure(kind, k_kind_size);
        const double kind_room = std::min(km.width, inner * 0.45);
        const double label_room = std::max(inner - kind_room - k_gap, 0.0);
        const text_render::TextMetrics lm = text.measure(item.label, k_label_size);
        text.draw_text(scene, item.label,
                       Point{r.x0 + k_inset, r.y0 + (r.height() - lm.height) / 2}, theme.text,
                       k_label_size, label_room);
        text.draw_text(scene, kind,
                       Point{r.x1 - k_inset - kind_room, r.y0 + (r.height() - km.height) / 2},
                       theme.text_muted, k_kind_size, kind_room);
    }
    scene.pop_layer();
    // A thin bar tells that the list scrolls.
    const std::size_t n = proposal_.items.size();
    if (n > rows) {
        const double track = rect_.height() - 2 * k_pad - 4;
        const double bar =
            std::max(track * static_cast<double>(rows) / static_cast<double>(n), 12.0);
        const double top =
            rect_.y0 + k_pad + 2 +
            (track - bar) * static_cast<double>(first_visible_) / static_cast<double>(n - rows);
        scene.fill_rounded_rect(Rect{rect_.x1 - 5, top, rect_.x1 - 2, top + bar}, 1.5,
                                paint::with_alpha(theme.text_muted, 110));
    }
}

std::optional<a11y::AccessNode> CompletionPopup::accessibility(std::string_view id) const {
    if (!open_) {
        return std::nullopt;
    }
    a11y::AccessNode list(a11y::Role::List, "Completions");
    list.id = std::string(id);
    list.bounds = rect_;
    const std::size_t n = proposal_.items.size();
    if (const Item* item = selected_item()) {
        list.value = item->label + ", " + kind_text(*item) + ", " + std::to_string(selected_ + 1) +
                     " of " + std::to_string(n);
    }
    const std::size_t rows = std::min(k_visible_rows, n);
    for (std::size_t i = 0; i < n; ++i) {
        a11y::AccessNode entry(a11y::Role::ListItem, proposal_.items[i].label);
        entry.description = kind_text(proposal_.items[i]);
        entry.states.selected = i == selected_;
        if (i >= first_visible_ && i < first_visible_ + rows) {
            entry.bounds = row_rect(i - first_visible_);
        }
        list.children.push_back(std::move(entry));
    }
    return list;
}

}  // namespace velm_ui::widget::completion
