#include "views/grid_marks.h"

#include <algorithm>

#include "ui/paint.h"
#include "ui/scene.h"
#include "ui/theme.h"

namespace db::views {

using velm_ui::paint::with_alpha;

namespace {

void draw_staged(velm_ui::Scene& scene, const ResultGrid& grid, const velm_ui::theme::Theme& theme,
                 const StagedEdits& staged, const ResultSet& page, std::size_t first,
                 std::size_t last) {
    const auto& order = grid.row_order();
    const std::size_t columns = grid.column_widths().size();
    const Rect r = grid.cells_rect();
    const double right = std::min(grid.columns_left() + grid.total_width(), r.x1);
    for (std::size_t position = first; position < last && position < order.size(); ++position) {
        const std::size_t row = order[position];
        const Rect band = grid.cell_rect({position, 0});
        const Rect line{r.x0, band.y0, right, band.y1};
        switch (staged.row_state(row, page)) {
            case StagedEdits::RowState::Unchanged:
                break;
            case StagedEdits::RowState::New:
                scene.fill_rect(line, with_alpha(theme.colors.accent_a, 36));
                scene.fill_rect({r.x0, line.y0, r.x0 + 3, line.y1}, theme.colors.accent_a);
                break;
            case StagedEdits::RowState::Deleted: {
                scene.fill_rect(line, with_alpha(theme.colors.accent_c, 30));
                const double mid = (line.y0 + line.y1) / 2;
                scene.line({line.x0 + 4, mid}, {line.x1 - 4, mid}, 1.5, theme.text_muted);
                break;
            }
            case StagedEdits::RowState::Changed:
                for (std::size_t c = 0; c < columns; ++c)
                    if (staged.cell_changed(row, c, page))
                        scene.fill_rect(grid.cell_rect({position, c}),
                                        with_alpha(theme.colors.accent_b, 64));
                break;
        }
        // Over the row's own marks: the row a failed Apply names.
        if (staged.error_row() == row) {
            scene.fill_rect(line, with_alpha(theme.colors.accent_c, 46));
            scene.fill_rect({r.x0, line.y0, r.x0 + 3, line.y1}, theme.colors.accent_c);
        }
    }
}

}  // namespace

void draw_grid_marks(velm_ui::Scene& scene, const ResultGrid& grid,
                     const velm_ui::theme::Theme& theme, const GridMarks& marks) {
    // Right of the row numbers, which cells scrolled to the left pass under.
    const Rect rows = grid.cells_rect();
    if (rows.is_empty())
        return;
    const std::size_t first = grid.first_row();
    const std::size_t last = first + grid.visible_rows() + 1;
    scene.push_layer(rows);
    if (marks.staged && marks.page)
        draw_staged(scene, grid, theme, *marks.staged, *marks.page, first, last);
    if (marks.selection) {
        const GridRange& s = *marks.selection;
        const std::size_t top = std::max(s.first_row, first);
        const std::size_t bottom = std::min(s.last_row + 1, last);
        if (top < bottom) {
            const Rect a = grid.cell_rect({top, s.first_column});
            const Rect b = grid.cell_rect({bottom - 1, s.last_column});
            const Rect area{a.x0, a.y0, b.x1, b.y1};
            scene.fill_rect(area, with_alpha(theme.focus, marks.focused ? 56 : 32));
            if (s.rows() > 1 || s.columns() > 1)
                scene.stroke_rect(area, 1, with_alpha(theme.focus, 160));
        }
    }
    if (marks.cursor && marks.cursor->row >= first && marks.cursor->row < last) {
        const Rect c = grid.cell_rect(*marks.cursor);
        const Rect ring{c.x0 + 1, c.y0 + 1, c.x1 - 1, c.y1 - 1};
        scene.stroke_rect(ring, marks.focused ? 2 : 1,
                          marks.focused ? theme.focus : with_alpha(theme.focus, 140));
    }
    scene.pop_layer();
}

}  // namespace db::views
