// What is drawn over a result grid's rows: the selection and the cell cursor (a focus ring while
// the grid has focus), and on the Data tab the staged edits (changed cells tinted, new rows
// marked, deleted rows struck through) and the row a failed Apply names.
#pragma once

#include <optional>

#include "views/grid_cursor.h"
#include "views/result_grid.h"
#include "views/staged_edits.h"

namespace db::views {

struct GridMarks {
    std::optional<GridCell> cursor;
    std::optional<GridRange> selection;
    bool focused = false;
    // Both set on the Data tab; `page` is the page as read, not as staged.
    const StagedEdits* staged = nullptr;
    const ResultSet* page = nullptr;
};

void draw_grid_marks(velm_ui::Scene& scene, const ResultGrid& grid,
                     const velm_ui::theme::Theme& theme, const GridMarks& marks);

}  // namespace db::views
