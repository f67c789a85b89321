// The badge that marks a column's type class in the schema tree and the structure view: a glyph
// on a small coloured square.
#pragma once

#include <string_view>

#include "engines/catalog.h"
#include "ui/geometry.h"
#include "ui/paint.h"

namespace velm_ui {
class Scene;
namespace text_render {
class TextRenderer;
}
namespace theme {
struct Theme;
}
}  // namespace velm_ui

namespace db::views {

std::string_view type_glyph(TypeClass type_class);
velm_ui::paint::Color type_badge_color(TypeClass type_class, const velm_ui::theme::Theme& theme);

// A badge of side theme.badge_size whose left edge is at `x`, centred vertically on `center_y`,
// with `glyph` centred on it at 10 px in the text colour the theme picks for `fill`.
void draw_type_badge(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                     const velm_ui::theme::Theme& theme, double x, double center_y,
                     velm_ui::paint::Color fill, std::string_view glyph);

}  // namespace db::views
