/*
 * Picks the layout mode from the window width and animates the side panel's amount towards its
 * target, with two easing curves that turn the amount into a visible fraction.
 */
#include "ui/widgets/nav_split.h"

#include <algorithm>
#include <cmath>

namespace velm_ui::widget::nav_split {

LayoutMode mode_for(double window_width, double breakpoint) {
    return window_width < breakpoint ? LayoutMode::Narrow : LayoutMode::Wide;
}

double FlapState::reveal(double window_width, double panel_width, double breakpoint) const {
    (void)window_width;
    (void)panel_width;
    (void)breakpoint;
    const double a = std::clamp(amount, 0.0, 1.0);
    // Smoothstep, slow at both ends: 0.25 gives about 0.16 and 0.5 gives 0.5.
    return a * a * (3 - 2 * a);
}

double FlapState::slide(double window_width, double panel_width, double breakpoint) const {
    (void)window_width;
    (void)panel_width;
    (void)breakpoint;
    const double a = 1 - std::clamp(amount, 0.0, 1.0);
    // Cubic ease-out, fast at first: 0.5 already gives 0.875.
    return 1 - a * a * a;
}

double FlapState::target(LayoutMode current) const {
    if (open) {
        return *open ? 1.0 : 0.0;
    }
    switch (current) {
        case LayoutMode::Wide:
            return shown_when_docked ? 1.0 : 0.0;
        case LayoutMode::Narrow:
            return 0.0;
    }
    return 0.0;
}

void FlapState::advance(LayoutMode current, double dt) {
    const double t = target(current);
    dt = std::clamp(dt, 0.0, 0.1);
    // Exponential decay makes the motion independent of frame rate; a 0.1 second step covers about
    // 75% of the gap.
    const double k = std::exp(-14.0 * dt);
    amount += (1 - k) * (t - amount);
    // Decay only approaches the target, so the last sliver is snapped.
    if (std::abs(amount - t) < 0.001) {
        amount = t;
    }
}

}  // namespace velm_ui::widget::nav_split
