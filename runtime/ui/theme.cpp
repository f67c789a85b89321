/*
 * Supplies the colours drawing code asks for: two fixed palettes, one process-wide current theme,
 * and helpers that derive text and edge colours from a fill. The first current() call picks a
 * palette from the environment unless set_current() has already stored one. The surface helpers
 * work from the fill or colour they are given and do not consult the current theme, while the
 * panel colours come from the theme passed in.
 */
#include "ui/theme.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "ui/scene.h"

namespace velm_ui::tokens::colors {

Color Colors::on_surface(Color fill) const {
    // Pick whichever text colour contrasts more with the fill (WCAG contrast ratio).
    auto contrast = [](double a, double b) {
        // The 0.05 terms keep the divisor above zero: luminances 1 and 0 give 1.05 / 0.05 = 21,
        // and equal ones give 1.
        return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
    };
    double lf = paint::luminance(fill);
    double dark = contrast(lf, paint::luminance(text_on_light));
    double light = contrast(lf, paint::luminance(text_on_dark));
    // A tie goes to the light text.
    return light >= dark ? text_on_dark : text_on_light;
}

}  // namespace velm_ui::tokens::colors

namespace velm_ui::theme {

Theme Theme::light() {
    Theme t;
    t.variant = Variant::Light;
    t.text = Color::hex(0x1d2330);
    t.text_muted = Color::hex(0x5f6878);
    t.border = Color::hex(0xd3d8e0);
    t.surface = Color::hex(0xf7f8fa);
    t.surface_raised = Color::hex(0xffffff);
    t.tint = Color::hex(0x2a3650);
    t.control = Color::hex(0x3b63d8);
    t.control_hover = Color::hex(0x2f52b8);
    t.control_secondary = Color::hex(0xe6e9ef);
    t.scrim = Color::hex(0x0b0f18);
    t.field = Color::hex(0xffffff);
    t.focus = Color::hex(0x4c8dff);
    t.colors.accent_a = Color::hex(0x23a55a);
    t.colors.accent_b = Color::hex(0xd98a12);
    t.colors.accent_c = Color::hex(0xd64545);
    t.colors.accent_d = Color::hex(0x7a4fd6);
    t.colors.text_on_dark = Color::hex(0xffffff);
    t.colors.text_on_light = Color::hex(0x1d2330);
    return t;
}

Theme Theme::dark() {
    Theme t;
    t.variant = Variant::Dark;
    t.text = Color::hex(0xe6e9ef);
    t.text_muted = Color::hex(0x9aa3b2);
    t.border = Color::hex(0x363c48);
    t.surface = Color::hex(0x1b1f27);
    t.surface_raised = Color::hex(0x252a34);
    t.tint = Color::hex(0xc8d2e6);
    t.control = Color::hex(0x4a74e8);
    t.control_hover = Color::hex(0x6088f0);
    t.control_secondary = Color::hex(0x323844);
    t.scrim = Color::hex(0x000000);
    t.field = Color::hex(0x14171d);
    t.focus = Color::hex(0x78a6ff);
    t.colors.accent_a = Color::hex(0x3cc274);
    t.colors.accent_b = Color::hex(0xf0a537);
    t.colors.accent_c = Color::hex(0xf06262);
    t.colors.accent_d = Color::hex(0xa583f2);
    t.colors.text_on_dark = Color::hex(0xffffff);
    t.colors.text_on_light = Color::hex(0x1d2330);
    return t;
}

Theme Theme::from_environment() {
    const char* v = std::getenv("VELM_THEME");
    // An unset variable yields null, which strcmp must not receive. The match is case-sensitive,
    // so "Dark" still gives light.
    if (v != nullptr && std::strcmp(v, "dark") == 0)
        return dark();
    return light();
}

namespace {
// The slot is built on first use, so code that runs during static initialisation can already reach
// it. It has no lock, so reads and writes need to stay on one thread.
std::optional<Theme>& current_slot() {
    static std::optional<Theme> slot;
    return slot;
}
}  // namespace

const Theme& current() {
    auto& slot = current_slot();
    if (!slot)
        slot = Theme::from_environment();
    return *slot;
}

// Once a theme is stored, this assigns over it in place, so references obtained earlier from
// current() see the new values.
void set_current(const Theme& theme) {
    current_slot() = theme;
}

}  // namespace velm_ui::theme

namespace velm_ui::surface {

Color edge_on(Color fill) {
    double l = paint::luminance(fill);
    // Light fills get a darker edge, dark fills a lighter one; same strength either way.
    Color edge = l > 0.35 ? Color::black() : Color::white();
    return paint::with_alpha(edge, l > 0.35 ? 28 : 36);
}

void card(Scene& scene, const Rect& rect, double radius, Color fill) {
    scene.fill_rounded_rect(rect, radius, fill);
    // Drawn after the fill, which would otherwise cover it, since the outline lies inside the same
    // rect.
    edge_outline(scene, rect, radius, edge_on(fill));
}

void edge_outline(Scene& scene, const Rect& rect, double radius, Color color) {
    // The stroke sits half a pixel inside so it stays within the rect.
    Rect r = rect.inset(0.5);
    if (r.is_empty())
        return;
    // The radius shrinks with the inset to keep the corners concentric: 8 becomes 7.5, and
    // anything below 0.5 becomes 0.
    scene.stroke_rounded_rect(r, std::max(0.0, radius - 0.5), 1.0, color);
}

}  // namespace velm_ui::surface

namespace velm_ui::chrome::shell {

paint::Color panel_ground(const theme::Theme& theme) {
    return theme.surface_raised;
}

paint::Color panel_border(const theme::Theme& theme) {
    return theme.variant == theme::Variant::Dark ? paint::with_alpha(paint::Color::white(), 40)
                                                 : paint::with_alpha(paint::Color::black(), 36);
}

}  // namespace velm_ui::chrome::shell
