/*
 * Maps a column's type class to a glyph and a fill colour, and paints the two as a small rounded
 * square. The lookups and the painting are independent: draw_type_badge() takes whatever colour
 * and glyph the caller hands it, so a caller looks both up for the same class first. Nothing is
 * stored here.
 */
#include "views/type_badge.h"

#include <algorithm>

#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "views/grid_palette.h"

namespace db::views {

// The views point at string literals, so they stay valid for the whole run. A value outside the
// enumerators gets the same bullet as Other.
std::string_view type_glyph(TypeClass type_class) {
    switch (type_class) {
        case TypeClass::Integer:
            return "#";
        case TypeClass::Real:
            return "~";
        case TypeClass::Text:
            return "T";
        case TypeClass::Blob:
            return "B";
        case TypeClass::Boolean:
            return "?";
        case TypeClass::Temporal:
            return "@";
        case TypeClass::Decimal:
            return "$";
        case TypeClass::Other:
            return "\u2022";
    }
    return "\u2022";
}

// Blob and Other share the muted text colour, so the glyph alone tells them apart. Temporal has no
// accent of its own and takes an even mix of the Integer and Real ones.
velm_ui::paint::Color type_badge_color(TypeClass type_class, const velm_ui::theme::Theme& theme) {
    const auto& c = theme.colors;
    switch (type_class) {
        case TypeClass::Integer:
            return c.accent_d;
        case TypeClass::Real:
            return c.accent_a;
        case TypeClass::Text:
            return c.accent_b;
        case TypeClass::Blob:
            return theme.text_muted;
        case TypeClass::Boolean:
            return c.accent_c;
        case TypeClass::Temporal:
            return mix(c.accent_d, c.accent_a, 0.5);
        case TypeClass::Decimal:
            return theme.control;
        case TypeClass::Other:
            return theme.text_muted;
    }
    return theme.text_muted;
}

void draw_type_badge(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                     const velm_ui::theme::Theme& theme, double x, double center_y,
                     velm_ui::paint::Color fill, std::string_view glyph) {
    const double side = theme.badge_size;
    const velm_ui::Rect badge{x, center_y - side / 2, x + side, center_y + side / 2};
    // The corner radius stops at 4 and at half the side: a side of 6 gives 3, a side of 16 gives
    // 4.
    scene.fill_rounded_rect(badge, std::min(side / 2, 4.0), fill);
    // An empty glyph leaves a plain coloured square.
    if (glyph.empty())
        return;
    const auto m = text.measure(glyph, 10);
    // Uses the size that was measured, 10, or the centring would be off. A glyph 6 wide on a side
    // of 16 starts 5 from the left edge.
    text.draw_text(scene, glyph, {x + (side - m.width) / 2, center_y - m.height / 2},
                   theme.colors.on_surface(fill), 10);
}

}  // namespace db::views
