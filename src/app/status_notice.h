// The floating status pill in the bottom-right corner: poked whenever the status text changes,
// kept visible while the pointer rests near it or while pinned by the launch.
#pragma once

#include <chrono>
#include <string>

#include "ui/geometry.h"
#include "ui/widgets/status_bubble.h"

namespace velm_ui::widget {
struct DrawCtx;
}

namespace db_client::app {

class StatusNotice {
  public:
    using Clock = std::chrono::steady_clock;

    // Brings the bubble back now (the launch pins it and pokes it once).
    void poke(Clock::time_point now) { bubble_.poke(now); }

    // Pokes the bubble when `text` differs from the text last shown. Returns whether it did.
    bool note_text(const std::string& text, Clock::time_point now);
    const std::string& shown_text() const { return shown_; }

    // The pill's rectangle for `text` in `window` and the zone that holds it visible.
    static velm_ui::Rect pill_rect(const velm_ui::Rect& window, velm_ui::Size pill);
    static velm_ui::Rect hover_zone(const velm_ui::Rect& window, const velm_ui::Rect& pill);

    // Notes the text, updates hover (pinned, or `pointer` in the corner zone) and draws the pill
    // at its current opacity.
    void draw(velm_ui::widget::DrawCtx& ctx, const velm_ui::Rect& window, velm_ui::Point pointer,
              const std::string& text, bool pinned);
    // The corner zone of the last frame.
    const velm_ui::Rect& last_zone() const { return zone_; }

    double alpha(Clock::time_point now) const { return bubble_.alpha(now); }
    bool needs_frame() const { return bubble_.needs_frame(); }
    const velm_ui::status_bubble::StatusBubble& bubble() const { return bubble_; }

  private:
    velm_ui::status_bubble::StatusBubble bubble_{std::chrono::nanoseconds(1'900'000'000)};
    std::string shown_;
    velm_ui::Rect zone_;
};

}  // namespace db_client::app
