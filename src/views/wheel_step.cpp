#include "views/wheel_step.h"

#include <cmath>

namespace db::views {

WheelStep wheel_step(const velm_ui::event::WheelEvent& wheel) {
    WheelStep s;
    if (wheel.unit == velm_ui::event::WheelEvent::Unit::Pixels) {
        // Pixel deltas arrive in physical pixels.
        double scale = wheel.scale > 0 ? wheel.scale : 1.0;
        s.lines = wheel.dy / scale / 24.0;
        s.horizontal = wheel.dx / scale;
    } else {
        s.lines = wheel.dy;
        s.horizontal = 40.0 * wheel.dx;
    }
    if (!std::isfinite(s.lines))
        s.lines = 0;
    if (!std::isfinite(s.horizontal))
        s.horizontal = 0;
    // A runaway delta must not overflow the conversion; scrolling clamps anyway.
    double rows = std::trunc(3.0 * s.lines);
    rows = std::fmax(std::fmin(rows, 1e15), -1e15);
    s.row_change = static_cast<std::int64_t>(rows);
    return s;
}

}  // namespace db::views
