#include "views/load_more_row.h"

#include <algorithm>

#include "engines/query_more.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "views/grid_palette.h"

namespace db::views {

std::optional<Rect> LoadMoreRow::place(const ResultGrid& grid, std::size_t rows) {
    const std::size_t first = grid.first_row();
    if (rows < first || rows - first >= grid.visible_rows() || !(grid.row_height() > 0)) {
        return std::nullopt;
    }
    const Rect& r = grid.rect();
    const double top =
        r.y0 + grid.header_height() + grid.row_height() * static_cast<double>(rows - first);
    return Rect{r.x0 + 1, top, r.x1 - 1, std::min(top + grid.row_height(), r.y1 - 1)};
}

void LoadMoreRow::draw(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                       const velm_ui::theme::Theme& theme, const ResultGrid& grid, std::size_t rows,
                       bool loading, Point pointer) {
    drawn_ = place(grid, rows);
    if (!drawn_) {
        return;
    }
    const GridPalette pal = GridPalette::from_theme(theme);
    const Rect& band = *drawn_;
    const bool hot = !loading && band.contains(pointer);
    scene.fill_rect(band, hot ? pal.hover : pal.header);
    scene.line({band.x0, band.y0}, {band.x1, band.y0}, 1, pal.border);
    const char* label = loading ? k_loading_more_label : k_load_more_label;
    constexpr double k_size = 13;
    const auto m = text.measure(label, k_size);
    const double x = band.x0 + std::max((band.width() - m.width) / 2, 10.0);
    text.draw_text(scene, label, {x, band.y0 + (band.height() - m.height) / 2},
                   loading ? theme.text_muted : theme.colors.accent_d, k_size,
                   std::max(band.width() - 20, 0.0));
}

}  // namespace db::views
