// The floating status pill: shown when poked, held for its duration, then faded out; kept fully
// visible while hovered (or pinned by its owner passing hover). It asks for frames only while its
// opacity can still change.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "ui/geometry.h"

namespace velm_ui {
class Scene;
namespace text_render {
class TextRenderer;
}
namespace theme {
struct Theme;
}
}  // namespace velm_ui

namespace velm_ui::status_bubble {

using Clock = std::chrono::steady_clock;

class StatusBubble {
  public:
    static constexpr std::chrono::nanoseconds k_fade_in = std::chrono::milliseconds(160);
    static constexpr std::chrono::nanoseconds k_fade_out = std::chrono::milliseconds(450);

    explicit StatusBubble(
        std::chrono::nanoseconds duration = std::chrono::nanoseconds(1'900'000'000))
        : duration(duration) {}

    // How long the bubble stays at full opacity after a poke (or after the pointer leaves).
    std::chrono::nanoseconds duration;

    // Brings the bubble back (fading in from wherever it is) and restarts its hold.
    void poke(Clock::time_point now);
    // Hovered: stays fully shown. Leaving restarts the hold from `now`.
    void set_hover(bool hovered, Clock::time_point now);
    bool hovered() const { return hovered_; }
    // Opacity at `now`, 0 .. 1.
    double alpha(Clock::time_point now) const;
    // Whether the opacity is still changing at `now` (or will, once the hold ends).
    bool needs_frame(Clock::time_point now) const;
    // The same, at the last instant given to poke, set_hover or alpha.
    bool needs_frame() const { return needs_frame(last_seen_); }

  private:
    double fade_in_factor(Clock::time_point now) const;

    std::optional<Clock::time_point> shown_at_;  // start of the fade-in
    Clock::time_point hide_at_{};                // end of the hold
    bool hovered_ = false;
    mutable Clock::time_point last_seen_{};
};

// Size of the pill holding `text` at `text_size` pixels.
Size pill_size(text_render::TextRenderer& text, std::string_view label, double text_size = 11.5);
// Draws the pill filling `rect` with the text centred.
void draw_pill(Scene& scene, text_render::TextRenderer& text, const theme::Theme& theme,
               const Rect& rect, std::string_view label, double text_size = 11.5);

}  // namespace velm_ui::status_bubble
