/*
 * Paints a push button in one stateless call: style and hover flag choose a fill and an ink
 * colour, the shape goes into the scene, and the centred label is drawn over it. The caller passes
 * the rectangle and hover state each time, and an empty rectangle paints nothing.
 */
#include "ui/widgets/button.h"

#include <algorithm>
#include <cmath>

#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"

namespace velm_ui::widget::button {

namespace {

// Moves a colour part of the way towards another, for hover shades of the same hue.
paint::Color toward(paint::Color a, paint::Color b, float t) {
    // t = 0 gives a and t = 1 gives b: red going from 0.2 towards 1.0 at 0.08 becomes 0.264. The
    // result is opaque whatever alpha the inputs have.
    return {a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t,
            a.blue + (b.blue - a.blue) * t, 1.0f};
}

}  // namespace

void Button::paint(Scene& scene, text_render::TextRenderer& text, const theme::Theme& theme,
                   const Rect& rect, std::string_view label, ButtonStyle style, bool hovered,
                   double radius, double text_size) {
    if (rect.is_empty()) {
        return;
    }
    // Caps the radius at half the shorter side, so a 20 px high button asked for 15 gets 10.
    const double r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
    paint::Color fill;
    paint::Color ink;
    switch (style) {
        case ButtonStyle::Normal:
            fill = hovered ? toward(theme.control_secondary, theme.tint, 0.08f)
                           : theme.control_secondary;
            ink = theme.text;
            scene.fill_rounded_rect(rect, r, fill);
            break;
        case ButtonStyle::Primary:
            fill = hovered ? theme.control_hover : theme.control;
            ink = theme.colors.on_surface(fill);
            scene.fill_rounded_rect(rect, r, fill);
            break;
        case ButtonStyle::Neutral:
            fill = hovered ? toward(theme.surface_raised, theme.tint, 0.07f) : theme.surface_raised;
            ink = theme.text;
            surface::card(scene, rect, r, fill);
            break;
        case ButtonStyle::Danger:
            fill = hovered ? toward(theme.colors.accent_c, paint::Color::black(), 0.15f)
                           : theme.colors.accent_c;
            ink = theme.colors.on_surface(fill);
            scene.fill_rounded_rect(rect, r, fill);
            break;
    }
    const text_render::TextMetrics m = text.measure(label, text_size);
    const double max_width = std::max(rect.width() - 12, 0.0);
    // An overlong label is centred as if it were max_width wide. In a 100 px button the limit is
    // 88, so it starts 6 px from the left edge.
    const double w = std::min(m.width, max_width);
    text.draw_text(
        scene, label,
        Point{rect.x0 + (rect.width() - w) / 2, rect.y0 + (rect.height() - m.height) / 2}, ink,
        text_size, max_width);
}

}  // namespace velm_ui::widget::button
