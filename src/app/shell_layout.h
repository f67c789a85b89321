// Where the shell's regions lie for a window rectangle, as pure functions of the state they
// depend on, so layout and hit testing share one definition and tests can check it headless.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "app/shell_metrics.h"
#include "engines/session.h"
#include "ui/geometry.h"

namespace db_client::app {

using velm_ui::Point;
using velm_ui::Rect;

struct ShellRegions {
    Rect window;
    Rect navigator;
    Rect main;
    Rect scrim;        // non-empty only while the navigator slides over the main area
    Rect schema_area;  // the navigator below its connection list
};

// `reveal` and `slide` are the navigator's current fractions; `connections` the list length.
ShellRegions layout_shell(const Rect& window, bool narrow, double reveal, double slide,
                          std::size_t connections);

// The main area below the header (the empty state's room).
Rect below_header(const Rect& main, const ShellMetrics& m);
Rect data_grid_rect(const Rect& main, const ShellMetrics& m);

// The toggle shows while the window is narrow or the docked navigator is not fully revealed.
bool toggle_shown(bool narrow, double reveal);
// The open drawer's close button: at its top right, beside the CONNECTIONS label and above the
// first connection row, so it never covers a label.
Rect drawer_close_rect(const Rect& navigator);
Rect toggle_rect(const Rect& main, const ShellMetrics& m);

struct TabRect {
    db::ResultTab tab = db::ResultTab::Query;
    Rect rect;
};
inline constexpr std::array<db::ResultTab, 3> k_tabs{db::ResultTab::Query, db::ResultTab::Data,
                                                     db::ResultTab::Structure};
// `label_widths` are the widths of "Query", "Data", "Structure" at 13 pixels.
std::vector<TabRect> tab_rects(const Rect& main, const ShellMetrics& m, bool with_toggle,
                               const std::array<double, 3>& label_widths);

// Navigator rows, list header 32 high, rows 44 apart.
Rect connection_row_rect(const Rect& navigator, std::size_t index);
Rect remove_button_rect(const Rect& row);
Point status_dot_center(const Rect& row);
// Top of the "+  New connection" button: after the rows, or after the empty hint.
double connection_list_end(const Rect& navigator, std::size_t connections);
Rect new_connection_rect(const Rect& navigator, std::size_t connections);

// The scrim's alpha out of 255: the reveal fraction of 128, truncated (so at most 128).
int scrim_alpha(double reveal);

}  // namespace db_client::app
