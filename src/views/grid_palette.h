// The colours shared by the result grids, the schema tree, the structure view and the window
// chrome, derived from the runtime theme at every draw so a theme switch needs no invalidation.
#pragma once

#include "ui/paint.h"
#include "ui/theme.h"

namespace db::views {

using velm_ui::paint::Color;

// Interpolates the 8-bit sRGB channels of `a` and `b` by `t` (clamped to 0..1), rounding each
// channel to the nearest integer; the result is opaque.
Color mix(Color a, Color b, double t);

struct GridPalette {
    Color header;        // header bands
    Color stripe;        // odd rows, scrollbar track
    Color border;        // column separators, outer border
    Color null_text;     // null cells
    Color number_text;   // numeric cells
    Color sunken;        // navigator ground
    Color background;    // grid ground
    Color control_wash;  // active tab, selected relation
    Color hover;         // hovered row, buttons under the pointer

    static GridPalette from_theme(const velm_ui::theme::Theme& theme);
};

}  // namespace db::views
