// How one wheel event scrolls the grids and the schema tree: whole rows vertically (three per
// line, 24 pixels per line for pixel deltas), pixels horizontally (40 per line). The runtime's
// wheel deltas are positive towards the end (down, right), so a positive delta moves the first
// row forward.
#pragma once

#include <cstdint>

#include "ui/event.h"

namespace db::views {

struct WheelStep {
    double lines = 0;             // vertical lines, positive towards the end
    double horizontal = 0;        // horizontal pixels, positive to the right
    std::int64_t row_change = 0;  // 3 x lines, truncated toward zero
};

WheelStep wheel_step(const velm_ui::event::WheelEvent& wheel);

}  // namespace db::views
