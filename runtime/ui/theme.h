// The theme: named colour roles and sizes, in a light and a dark variant. VELM_THEME=light|dark
// picks the variant at launch (light by default). Every role that the application draws with a
// different slot has a visibly different colour in both variants.
#pragma once

#include "ui/geometry.h"
#include "ui/paint.h"

namespace velm_ui {
class Scene;
}

namespace velm_ui::tokens::colors {

using paint::Color;

// The colour set: four accents plus the two text colours on_surface chooses from.
struct Colors {
    Color accent_a;  // positive, connected
    Color accent_b;  // warning, attention
    Color accent_c;  // danger, destructive
    Color accent_d;  // informative, numbers
    Color text_on_dark;
    Color text_on_light;

    // A readable text colour on the given fill (light text on dark fills and vice versa).
    Color on_surface(Color fill) const;
};

}  // namespace velm_ui::tokens::colors

namespace velm_ui::theme {

using paint::Color;
using tokens::colors::Colors;

enum class Variant { Light, Dark };

struct Theme {
    Variant variant = Variant::Light;
    Color text;               // body text
    Color text_muted;         // secondary text, labels
    Color border;             // separators, outlines
    Color surface;            // window ground
    Color surface_raised;     // cards, headers
    Color tint;               // base of hover and stripe washes (used at low alpha)
    Color control;            // primary controls (buttons, selected segments)
    Color control_hover;      // primary control under the pointer
    Color control_secondary;  // secondary buttons
    Color scrim;              // dims content under an overlay (used with alpha)
    Color field;              // text field ground
    Color focus;              // focus ring
    Colors colors;
    double inset = 8;         // padding inside chrome bands
    double gap = 12;          // space between stacked controls
    double badge_size = 10;   // side of small square badges
    double text_scale = 1.0;  // multiplier for derived text spacing

    static Theme light();
    static Theme dark();
    // The variant VELM_THEME selects ("dark" gives dark, anything else light).
    static Theme from_environment();
};

// The theme of the running window (from_environment() until set).
const Theme& current();
void set_current(const Theme& theme);

}  // namespace velm_ui::theme

namespace velm_ui::surface {

using paint::Color;

// The colour of a 1-pixel edge drawn on the given fill: a little darker on light fills, a
// little lighter on dark ones.
Color edge_on(Color fill);

// A raised card: the rounded rect filled with `fill` and outlined with edge_on(fill).
void card(Scene& scene, const Rect& rect, double radius, Color fill);

// A 1-pixel outline of the rounded rect in `color`, drawn inside the rect.
void edge_outline(Scene& scene, const Rect& rect, double radius, Color color);

}  // namespace velm_ui::surface

namespace velm_ui::chrome::shell {

// Ground and border of floating panels (dialogs, menus, palettes).
paint::Color panel_ground(const theme::Theme& theme);
paint::Color panel_border(const theme::Theme& theme);

}  // namespace velm_ui::chrome::shell
