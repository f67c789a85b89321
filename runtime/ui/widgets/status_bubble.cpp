/*
 * Works out a status bubble's opacity from time stamps, and measures and draws its pill. poke()
 * and set_hover() move the start of the fade-in and the end of the hold, and alpha() derives the
 * opacity from these for the instant it is given. No timer runs here, so the owner has to go on
 * drawing frames while needs_frame() is true.
 */
#include "ui/widgets/status_bubble.h"

#include <algorithm>

#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"

namespace velm_ui::status_bubble {

namespace {

double seconds(std::chrono::nanoseconds d) {
    return std::chrono::duration<double>(d).count();
}

constexpr double k_pad_x = 12;
constexpr double k_pad_y = 6;

}  // namespace

double StatusBubble::fade_in_factor(Clock::time_point now) const {
    if (!shown_at_) {
        return 0;
    }
    return std::clamp(seconds(now - *shown_at_) / seconds(k_fade_in), 0.0, 1.0);
}

void StatusBubble::poke(Clock::time_point now) {
    last_seen_ = now;
    // Taken before hide_at_ moves, since alpha() depends on it. At opacity 0.5 the start is set 80
    // ms in the past, so the 160 ms fade-in resumes at 0.5.
    const double current = alpha(now);
    // Fading in from the current opacity, so a poke during the fade-out does not flash.
    shown_at_ = now - std::chrono::duration_cast<Clock::duration>(k_fade_in * current);
    hide_at_ = now + std::chrono::duration_cast<Clock::duration>(duration);
}

void StatusBubble::set_hover(bool hovered, Clock::time_point now) {
    last_seen_ = now;
    if (hovered == hovered_) {
        return;
    }
    if (hovered) {
        // hovered_ must still be false here, or alpha() would ignore a fade-out in progress.
        const double current = alpha(now);
        shown_at_ = now - std::chrono::duration_cast<Clock::duration>(k_fade_in * current);
    } else {
        hide_at_ = now + std::chrono::duration_cast<Clock::duration>(duration);
    }
    hovered_ = hovered;
}

double StatusBubble::alpha(Clock::time_point now) const {
    last_seen_ = now;
    const double in = fade_in_factor(now);
    if (hovered_ || now < hide_at_) {
        return in;
    }
    // 90 ms after the hold this gives 0.8. The smaller value wins, so a hold shorter than the
    // fade-in does not make the opacity jump up.
    const double out = 1.0 - seconds(now - hide_at_) / seconds(k_fade_out);
    return std::clamp(std::min(in, out), 0.0, 1.0);
}

bool StatusBubble::needs_frame(Clock::time_point now) const {
    if (!shown_at_) {
        return false;
    }
    if (hovered_) {
        return fade_in_factor(now) < 1.0;
    }
    // True during the hold as well, although the opacity may be constant, so that the fade-out
    // gets its frames.
    return now < hide_at_ + std::chrono::duration_cast<Clock::duration>(k_fade_out);
}

Size pill_size(text_render::TextRenderer& text, std::string_view label, double text_size) {
    const text_render::TextMetrics m = text.measure(label, text_size);
    return Size{m.width + 2 * k_pad_x, m.height + 2 * k_pad_y};
}

void draw_pill(Scene& scene, text_render::TextRenderer& text, const theme::Theme& theme,
               const Rect& rect, std::string_view label, double text_size) {
    const double radius = rect.height() / 2;
    surface::card(scene, rect, radius, theme.surface_raised);
    // Centring uses the measured size, not the padding, so rect may differ from pill_size().
    const text_render::TextMetrics m = text.measure(label, text_size);
    text.draw_text(
        scene, label,
        Point{rect.x0 + (rect.width() - m.width) / 2, rect.y0 + (rect.height() - m.height) / 2},
        theme.text, text_size);
}

}  // namespace velm_ui::status_bubble
