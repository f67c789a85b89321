// The grids' cursor and selection in the accessibility tree, and the semantic requests on them:
// a Cell node for the cursor's cell ("db.query-cursor", "db.data-cursor") whose value is the
// whole cell value and whose description names the selection; on an editable Data tab
// "db.data-cursor" and "db.data-cell:ROW:COLUMN" (display row, column index) take set-value,
// which stages the value as typing it would.
#pragma once

#include <optional>
#include <string_view>

#include "ui/a11y.h"

namespace db_client::app {

class DbClientApp;

inline constexpr std::string_view k_query_cursor_id = "db.query-cursor";
inline constexpr std::string_view k_data_cursor_id = "db.data-cursor";
inline constexpr std::string_view k_data_cell_prefix = "db.data-cell:";
inline constexpr std::string_view k_data_results_id = "db.data-results";

// The cursor's node of the query grid (data = false) or the data grid; none without a cursor.
std::optional<velm_ui::a11y::AccessNode> grid_cursor_node(const DbClientApp& app, bool data);

// The question asked when leaving staged edits ("db.leave.apply", "db.leave.discard",
// "db.leave.cancel") or the value viewer ("db.value-viewer.copy", "db.value-viewer.close"), as a
// dialog above the window's other nodes; none while neither is open. The open grid menu's items
// ("db.grid-menu.*", grid_menu.h) take presses.
std::optional<velm_ui::a11y::AccessNode> grid_dialog_node(const DbClientApp& app);

// True for the identifiers above; `taken` tells whether the request was carried out.
bool is_grid_id(std::string_view id);
bool grid_semantic_request(DbClientApp& app, std::string_view id,
                           const velm_ui::a11y::SemanticRequest& req);

}  // namespace db_client::app
