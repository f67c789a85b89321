/*
 * Derives the bar heights from measured text, with minimums that hold for small fonts. For h13 =
 * 17 and inset 6 the header is 12 + 17 + 12 = 41 and the toggle 29; the toggle never drops below
 * 26.
 */
#include "app/shell_metrics.h"

#include <algorithm>

#include "ui/text_render.h"
#include "ui/theme.h"

namespace db_client::app {

ShellMetrics compute_metrics(double h13, double h12, double inset) {
    ShellMetrics m;
    m.header_height = std::max(2 * inset + h13 + 12, 38.0);
    m.toolbar_height = std::max(h12 + 10 + 12, 40.0);
    m.status_height = std::max(h12 + 10, 26.0);
    m.toggle_size = m.header_height - 12;
    m.corner_radius = 6;
    return m;
}

ShellMetrics measure_metrics(velm_ui::text_render::TextRenderer& text,
                             const velm_ui::theme::Theme& theme) {
    return compute_metrics(text.measure("Ag", 13).height, text.measure("Ag", 12).height,
                           theme.inset);
}

}  // namespace db_client::app
