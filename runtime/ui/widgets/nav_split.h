// The navigator flap: how far a side panel is revealed, and whether the user chose it open or
// closed. The window advances `amount` towards `target()` each frame; reveal() and slide() map
// that amount to the fraction used to dock the panel (wide windows) or slide it in over the
// content (narrow ones).
#pragma once

#include <optional>

namespace velm_ui::widget::nav_split {

enum class LayoutMode { Narrow, Wide };

struct FlapState {
    // 0 hidden .. 1 fully shown.
    double amount = 1;
    // The user's explicit choice; unset follows the layout mode.
    std::optional<bool> open;
    // The mode seen at the last layout; unset before the first.
    std::optional<LayoutMode> mode;
    // Whether the panel is shown while docked in a wide window.
    bool shown_when_docked = true;

    // Fraction by which a docked panel pushes the content (eased; 0 and 1 at the ends).
    double reveal(double window_width, double panel_width, double breakpoint) const;
    // Fraction of the panel slid in over the content in a narrow window.
    double slide(double window_width, double panel_width, double breakpoint) const;

    // The amount the panel heads for in the given mode.
    double target(LayoutMode current) const;
    // One animation step of dt seconds (capped at 0.1) towards target(current).
    void advance(LayoutMode current, double dt);
};

LayoutMode mode_for(double window_width, double breakpoint);

}  // namespace velm_ui::widget::nav_split
