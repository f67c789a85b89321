#include "app/shell_layout.h"

#include <algorithm>
#include <cmath>

namespace db_client::app {

namespace {

constexpr double k_list_header = 32;
constexpr double k_row_pitch = 44;
constexpr double k_row_height = 40;
constexpr double k_empty_hint = 52;
constexpr double k_button_height = 30;
constexpr double k_gap_below_button = 16;

}  // namespace

ShellRegions layout_shell(const Rect& window, bool narrow, double reveal, double slide,
                          std::size_t connections) {
    ShellRegions r;
    r.window = window;
    // Capped so that the navigator is never wider than the window.
    const double f = std::min(window.width(), k_nav_width);
    if (!narrow) {
        // Docked, the two areas share this edge, so main shrinks as the navigator grows: at x0 = 0
        // and reveal 0.5 the edge is at 134.
        const double edge = window.x0 + f * reveal;
        r.navigator = {window.x0, window.y0, edge, window.y1};
        r.main = {edge, window.y0, window.x1, window.y1};
    } else {
        r.main = window;
        // Narrow, the navigator keeps its full width and only moves: for f = 268 it spans -268 to
        // 0 at slide 0, and 0 to 268 at slide 1. Main stays as wide as the window beneath it.
        const double x0 = window.x0 - f * (1 - slide);
        r.navigator = {x0, window.y0, x0 + f, window.y1};
        if (reveal > 0.001) {
            r.scrim = window;
        }
    }
    const double top = new_connection_rect(r.navigator, connections).y1 + k_gap_below_button;
    r.schema_area = {r.navigator.x0, top, r.navigator.x1, r.navigator.y1};
    return r;
}

Rect below_header(const Rect& main, const ShellMetrics& m) {
    return {main.x0, main.y0 + m.header_height, main.x1, main.y1};
}

Rect data_grid_rect(const Rect& main, const ShellMetrics& m) {
    return {main.x0 + 8, main.y0 + m.header_height + m.toolbar_height, main.x1 - 8, main.y1 - 8};
}

bool toggle_shown(bool narrow, double reveal) {
    return narrow || reveal < 0.999;
}

Rect drawer_close_rect(const Rect& navigator) {
    constexpr double size = 22;
    return {navigator.x1 - 8 - size, navigator.y0 + 10, navigator.x1 - 8, navigator.y0 + 10 + size};
}

Rect toggle_rect(const Rect& main, const ShellMetrics& m) {
    const double top = main.y0 + (m.header_height - m.toggle_size) / 2;
    return {main.x0 + 10, top, main.x0 + 10 + m.toggle_size, top + m.toggle_size};
}

std::vector<TabRect> tab_rects(const Rect& main, const ShellMetrics& m, bool with_toggle,
                               const std::array<double, 3>& label_widths) {
    std::vector<TabRect> tabs;
    // With a 26 pixel toggle the first tab starts at 48, 12 past the toggle's right edge at 36.
    double x = main.x0 + 8 + (with_toggle ? m.toggle_size + 14 : 0);
    for (std::size_t i = 0; i < k_tabs.size(); ++i) {
        const Rect rect{x, main.y0 + 6, x + label_widths[i] + 28, main.y0 + m.header_height - 6};
        tabs.push_back({k_tabs[i], rect});
        x = rect.x1 + 4;
    }
    return tabs;
}

Rect connection_row_rect(const Rect& navigator, std::size_t index) {
    const double top = navigator.y0 + k_list_header + k_row_pitch * static_cast<double>(index);
    return {navigator.x0 + 8, top, navigator.x1 - 8, top + k_row_height};
}

Rect remove_button_rect(const Rect& row) {
    // A 20 by 20 square inside the row, which also covers the status dot's centre, so hit testing
    // has to try it before the row.
    return {row.x1 - 26, row.y0 + 4, row.x1 - 6, row.y0 + 24};
}

Point status_dot_center(const Rect& row) {
    return {row.x1 - 12, row.y0 + 12};
}

double connection_list_end(const Rect& navigator, std::size_t connections) {
    const double rows = k_row_pitch * static_cast<double>(connections);
    // No connections gives 32 + 52 = 84, two give 32 + 88 = 120.
    return navigator.y0 + k_list_header + rows + (connections == 0 ? k_empty_hint : 0);
}

Rect new_connection_rect(const Rect& navigator, std::size_t connections) {
    const double y = connection_list_end(navigator, connections);
    return {navigator.x0 + 8, y, navigator.x1 - 8, y + k_button_height};
}

int scrim_alpha(double reveal) {
    const double a = std::trunc(reveal * 128);
    // Written as a negated test so that NaN also yields 0 and never reaches the cast.
    if (!(a > 0)) {
        return 0;
    }
    return static_cast<int>(std::min(a, 255.0));
}

}  // namespace db_client::app
