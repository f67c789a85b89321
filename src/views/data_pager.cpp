#include "views/data_pager.h"

#include <charconv>

#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "views/grid_palette.h"

namespace db::views {

namespace {

constexpr const char* k_glyphs[4] = {"\u00ab", "\u2039", "\u203a", "\u00bb"};
constexpr const char* k_field_placeholder = "Go to row";
constexpr double k_button_width = 28;
constexpr double k_field_width = 92;
constexpr double k_export_width = 92;
constexpr std::size_t k_max_digits = 19;

}  // namespace

bool pager_enabled(PagerControl control, const PagerState& state) {
    // A full page may have more after it whatever the catalogue's older count says (a step past
    // the end keeps the page shown); only a count of our own ends the table.
    const bool more = state.rows >= state.page_size &&
                      (!state.counted || state.first_row + state.rows < *state.counted);
    switch (control) {
        case PagerControl::First:
        case PagerControl::Previous:
            return state.first_row > 0;
        case PagerControl::Next:
        case PagerControl::Last:
            return more;
        case PagerControl::RowField:
        case PagerControl::ExportAll:
            return true;
    }
    return false;
}

PageMove pager_move(PagerControl control) {
    switch (control) {
        case PagerControl::First:
            return PageMove::First;
        case PagerControl::Previous:
            return PageMove::Previous;
        case PagerControl::Next:
            return PageMove::Next;
        case PagerControl::Last:
            return PageMove::Last;
        case PagerControl::RowField:
        case PagerControl::ExportAll:
            break;
    }
    return PageMove::At;
}

std::optional<PageMove> page_key_move(const velm_ui::event::KeyEvent& key) {
    using velm_ui::event::NamedKey;
    const bool plain = !key.modifiers.command() && !key.modifiers.alt;
    if (plain && key.is(NamedKey::PageUp)) {
        return PageMove::Previous;
    }
    if (plain && key.is(NamedKey::PageDown)) {
        return PageMove::Next;
    }
    if (key.modifiers.command() && key.is(NamedKey::Home)) {
        return PageMove::First;
    }
    if (key.modifiers.command() && key.is(NamedKey::End)) {
        return PageMove::Last;
    }
    return std::nullopt;
}

std::string grouped_number(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

double DataPager::layout(const velm_ui::Rect& band) {
    const double y0 = band.y0 + 6;
    const double y1 = band.y1 - 6;
    double x = band.x1 - 12;
    field_ = {x - k_field_width, y0, x, y1};
    x = field_.x0 - 10;
    for (int i = 3; i >= 0; --i) {
        buttons_[i] = {x - k_button_width, y0, x, y1};
        x = buttons_[i].x0 - 4;
    }
    export_ = {buttons_[0].x0 - 10 - k_export_width, y0, buttons_[0].x0 - 10, y1};
    return export_.x0;
}

velm_ui::Rect DataPager::rect_of(PagerControl control) const {
    switch (control) {
        case PagerControl::RowField:
            return field_;
        case PagerControl::ExportAll:
            return export_;
        default:
            return buttons_[static_cast<int>(control)];
    }
}

std::optional<PagerControl> DataPager::hit(velm_ui::Point p) const {
    for (const PagerControl c :
         {PagerControl::First, PagerControl::Previous, PagerControl::Next, PagerControl::Last,
          PagerControl::RowField, PagerControl::ExportAll}) {
        if (rect_of(c).contains(p)) {
            return c;
        }
    }
    return std::nullopt;
}

void DataPager::draw(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                     const velm_ui::theme::Theme& theme, const PagerState& state,
                     velm_ui::Point pointer) const {
    const GridPalette pal = GridPalette::from_theme(theme);
    for (int i = 0; i < 4; ++i) {
        const auto control = static_cast<PagerControl>(i);
        const velm_ui::Rect& r = buttons_[i];
        const bool enabled = pager_enabled(control, state);
        const bool hot = enabled && r.contains(pointer);
        scene.fill_rounded_rect(r, 6, hot ? pal.hover : theme.control_secondary);
        const auto m = text.measure(k_glyphs[i], 15);
        text.draw_text(scene, k_glyphs[i],
                       {r.center().x - m.width / 2, r.center().y - m.height / 2},
                       enabled ? theme.text : mix(theme.text_muted, theme.surface, 0.4), 15);
    }
    scene.fill_rounded_rect(export_, 6,
                            export_.contains(pointer) ? pal.hover : theme.control_secondary);
    const auto label = text.measure(k_export_all_label, 12.5);
    text.draw_text(scene, k_export_all_label,
                   {export_.center().x - label.width / 2, export_.center().y - label.height / 2},
                   theme.text, 12.5);
    scene.fill_rounded_rect(field_, 6, theme.field);
    scene.stroke_rounded_rect(field_, 6, field_focused_ ? 2 : 1,
                              field_focused_ ? theme.focus : theme.border);
    const bool empty = field_text_.empty();
    const std::string shown = empty ? std::string(k_field_placeholder) : field_text_;
    const auto m = text.measure(shown, 12.5);
    const velm_ui::Point at{field_.x0 + 9, field_.center().y - m.height / 2};
    text.draw_text(scene, shown, at, empty ? theme.text_muted : theme.text, 12.5);
    if (field_focused_) {
        const double cx = empty ? at.x : at.x + m.width + 1;
        scene.fill_rect({cx, field_.y0 + 6, cx + 1.5, field_.y1 - 6}, theme.text);
    }
}

void DataPager::focus_field(bool focused) {
    field_focused_ = focused;
}

void DataPager::set_field_text(std::string_view text) {
    field_text_.clear();
    for (const char c : text) {
        if (c >= '0' && c <= '9' && field_text_.size() < k_max_digits) {
            field_text_ += c;
        }
    }
}

bool DataPager::field_event(const velm_ui::event::Event& e, std::optional<std::uint64_t>& row) {
    using velm_ui::event::NamedKey;
    if (!field_focused_) {
        return false;
    }
    if (const auto* ime = velm_ui::event::as<velm_ui::event::ImeEvent>(e)) {
        if (ime->kind == velm_ui::event::ImeEvent::Kind::Commit) {
            set_field_text(field_text_ + ime->text);
        }
        return true;
    }
    const auto* key = velm_ui::event::as<velm_ui::event::KeyEvent>(e);
    if (!key || key->composing || key->modifiers.command()) {
        return false;
    }
    if (key->is(NamedKey::Escape)) {
        field_focused_ = false;
        return true;
    }
    if (key->is(NamedKey::Backspace)) {
        if (!field_text_.empty()) {
            field_text_.pop_back();
        }
        return true;
    }
    if (key->is(NamedKey::Enter)) {
        std::uint64_t number = 0;
        const auto [end, ec] =
            std::from_chars(field_text_.data(), field_text_.data() + field_text_.size(), number);
        if (ec == std::errc() && end == field_text_.data() + field_text_.size()) {
            row = number > 0 ? number - 1 : 0;
        }
        return true;
    }
    if (!key->has_named) {
        set_field_text(field_text_ + key->text);
        return true;
    }
    return false;
}

}  // namespace db::views
