/*
 * Keeps a status pill in a window corner and decides on each draw how strongly to paint it. A draw
 * notes the text first, then derives the pill and its hover zone, reports hover to the bubble and
 * only afterwards asks for the opacity, so a changed text or an arriving pointer counts in that
 * same frame.
 */
#include "app/status_notice.h"

#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/widget.h"

namespace db_client::app {

namespace {

constexpr double k_text_size = 11.5;
constexpr double k_margin = 12;

}  // namespace

bool StatusNotice::note_text(const std::string& text, Clock::time_point now) {
    if (text == shown_) {
        return false;
    }
    shown_ = text;
    bubble_.poke(now);
    return true;
}

velm_ui::Rect StatusNotice::pill_rect(const velm_ui::Rect& window, velm_ui::Size pill) {
    const double x1 = window.x1 - k_margin;
    const double y1 = window.y1 - k_margin;
    return {x1 - pill.width, y1 - pill.height, x1, y1};
}

velm_ui::Rect StatusNotice::hover_zone(const velm_ui::Rect& window, const velm_ui::Rect& pill) {
    // Reaches 40 left of the pill and 24 above it, then runs to the window's edges, so the 12-wide
    // margin also counts.
    return {pill.x0 - 40, pill.y0 - 24, window.x1, window.y1};
}

void StatusNotice::draw(velm_ui::widget::DrawCtx& ctx, const velm_ui::Rect& window,
                        velm_ui::Point pointer, const std::string& text, bool pinned) {
    note_text(text, ctx.now);
    const velm_ui::Rect pill =
        pill_rect(window, velm_ui::status_bubble::pill_size(ctx.text, text, k_text_size));
    zone_ = hover_zone(window, pill);
    bubble_.set_hover(pinned || zone_.contains(pointer), ctx.now);
    const double a = bubble_.alpha(ctx.now);
    if (a > 0) {
        ctx.scene.push_layer({pill.x0 - 12, pill.y0 - 14, pill.x1 + 12, pill.y1 + 14}, a);
        velm_ui::status_bubble::draw_pill(ctx.scene, ctx.text, ctx.theme, pill, text, k_text_size);
        ctx.scene.pop_layer();
    }
}

}  // namespace db_client::app
