/*
 * Tracks which mode the window width selects and moves the navigator's reveal amount towards that
 * mode's target. update must run at each layout, because the other queries answer from the width
 * and mode it stored last. toggle and close only change the explicit open state; the next updates
 * do the moving.
 */
#include "app/shell_navigator.h"

#include <algorithm>
#include <cmath>

#include "app/shell_metrics.h"

namespace db_client::app {

using velm_ui::widget::nav_split::LayoutMode;

namespace {

LayoutMode mode_of(bool narrow) {
    return narrow ? LayoutMode::Narrow : LayoutMode::Wide;
}

}  // namespace

void Navigator::set_launch_state(bool open) {
    flap_.open = open;
    flap_.amount = open ? 1.0 : 0.0;
}

void Navigator::update(double window_width, Clock::time_point now) {
    width_ = window_width;
    narrow_ = window_width < k_nav_breakpoint;
    const LayoutMode mode = mode_of(narrow_);
    if (!flap_.mode) {
        flap_.mode = mode;
        // The first layout snaps to the target, so nothing animates at launch.
        flap_.amount = flap_.target(mode);
    } else if (*flap_.mode != mode) {
        flap_.mode = mode;
        // Has to come before advance, which otherwise would still head for the old mode's explicit
        // choice.
        flap_.open.reset();
    }
    const double dt = std::chrono::duration<double>(now - last_layout_).count();
    last_layout_ = now;
    flap_.advance(mode, dt);
}

double Navigator::reveal() const {
    return flap_.reveal(width_, k_nav_width, k_nav_breakpoint);
}

double Navigator::slide() const {
    return flap_.slide(width_, k_nav_width, k_nav_breakpoint);
}

double Navigator::target() const {
    return flap_.target(mode_of(narrow_));
}

bool Navigator::animating() const {
    return std::abs(flap_.amount - target()) >= 0.001;
}

void Navigator::toggle(bool narrow) {
    if (flap_.open) {
        flap_.open = !*flap_.open;
        return;
    }
    // In narrow mode an unset state counts as closed, so the first toggle opens it.
    const bool seen = !narrow && flap_.shown_when_docked;
    flap_.open = !seen;
}

bool Navigator::accepts_presses() const {
    if (narrow_) {
        // Goes by the open state and not the animation: a closing navigator stops taking presses
        // at once.
        return flap_.open.value_or(false);
    }
    return reveal() > 0.5;
}

bool Navigator::effective_open() const {
    if (flap_.open) {
        return *flap_.open;
    }
    return !narrow_ && flap_.shown_when_docked;
}

}  // namespace db_client::app
