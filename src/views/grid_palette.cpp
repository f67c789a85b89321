/*
 * Derives the views' drawing colours from a theme: mix blends two colours channel by channel, and
 * from_theme uses it beside with_alpha and plain copies to fill one palette.
 */
#include "views/grid_palette.h"

#include <algorithm>
#include <cmath>

namespace db::views {

namespace {

float mix_channel(std::uint8_t a, std::uint8_t b, double t) {
    // Blends on the 0 to 255 scale and rounds before dividing: 200 towards 0 at t = 0.10 gives
    // 180, returned as 180/255.
    double v = std::round(a + t * (static_cast<double>(b) - a));
    return static_cast<float>(std::min(v, 255.0) / 255.0);
}

}  // namespace

Color mix(Color a, Color b, double t) {
    // NaN compares false both ways; treat it as 0 so the result is still a colour.
    if (!(t >= 0))
        t = 0;
    t = std::min(t, 1.0);
    return Color{mix_channel(a.r(), b.r(), t), mix_channel(a.g(), b.g(), t),
                 mix_channel(a.b(), b.b(), t), 1.0f};
}

GridPalette GridPalette::from_theme(const velm_ui::theme::Theme& theme) {
    using velm_ui::paint::with_alpha;
    GridPalette p;
    p.header = mix(theme.surface_raised, Color::black(), 0.10);
    p.stripe = with_alpha(theme.tint, 8);
    p.border = theme.border;
    p.null_text = with_alpha(theme.text_muted, 150);
    p.number_text = mix(theme.text, theme.colors.accent_d, 0.25);
    p.sunken = mix(theme.surface, Color::black(), 0.08);
    p.background = theme.surface;
    p.control_wash = with_alpha(theme.control, 60);
    p.hover = with_alpha(theme.tint, 18);
    return p;
}

}  // namespace db::views
