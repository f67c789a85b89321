// The window's size values that depend on the text metrics: recomputed at the start of every
// draw so that a different font or scale factor reflows the whole shell.
#pragma once

#include "ui/geometry.h"

namespace velm_ui {
namespace text_render {
class TextRenderer;
}
namespace theme {
struct Theme;
}
}  // namespace velm_ui

namespace db_client::app {

// Width of the navigator and the window width from which it docks instead of sliding in.
inline constexpr double k_nav_width = 268;
inline constexpr double k_nav_breakpoint = 820;

struct ShellMetrics {
    double header_height = 38;
    double toolbar_height = 40;
    double status_height = 26;
    double toggle_size = 26;
    double corner_radius = 6;

    friend bool operator==(const ShellMetrics&, const ShellMetrics&) = default;
};

// From the heights of "Ag" at 13 and 12 pixels and the theme's inset.
ShellMetrics compute_metrics(double h13, double h12, double inset);
ShellMetrics measure_metrics(velm_ui::text_render::TextRenderer& text,
                             const velm_ui::theme::Theme& theme);

}  // namespace db_client::app
