// The navigator's mode and reveal animation: docked beside the main area in a wide window,
// sliding in over it in a narrow one. Gestures change only the explicit open state; crossing
// the breakpoint forgets it, so each mode falls back to its own default.
#pragma once

#include <chrono>

#include "ui/widgets/nav_split.h"

namespace db_client::app {

class Navigator {
  public:
    using Clock = std::chrono::steady_clock;
    using FlapState = velm_ui::widget::nav_split::FlapState;

    explicit Navigator(Clock::time_point created = Clock::now()) : last_layout_(created) {}

    // The launch opens it exactly when the window starts wide.
    void set_launch_state(bool open);

    // Once per layout: records the mode (resetting the explicit state when it changed, or
    // jumping to the target on the very first layout) and advances the reveal amount.
    void update(double window_width, Clock::time_point now);

    bool narrow() const { return narrow_; }
    double reveal() const;
    double slide() const;
    double target() const;
    bool animating() const;

    // The toggle button: an unset explicit state becomes the opposite of what is seen.
    void toggle(bool narrow);
    // Scrim click, Escape, browsing a table while narrow.
    void close() { flap_.open = false; }
    // Whether presses reach its contents: wide, more than half revealed; narrow, opened.
    bool accepts_presses() const;
    // What the toggle reports as its pressed state.
    bool effective_open() const;

    const FlapState& flap() const { return flap_; }
    FlapState& flap() { return flap_; }

  private:
    FlapState flap_;
    Clock::time_point last_layout_;
    double width_ = 1280;
    bool narrow_ = false;
};

}  // namespace db_client::app
