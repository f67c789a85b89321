#include "app/status_confirm.h"

#include <algorithm>

#include "app/shell_scrim.h"
#include "app/shell_wrap.h"
#include "engines/session.h"
#include "ui/event.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/widget.h"
#include "ui/widgets/button.h"

namespace db_client::app {

namespace {

constexpr double k_panel_width = 520;
constexpr double k_panel_height = 238;

// Length in bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xf0 && lead < 0xf8) {
        return 4;
    }
    if (lead >= 0xe0) {
        // Bytes from 0xf8 up skip the first test and end here as 1, like the continuation bytes
        // below 0xc0, so the caller always moves forward.
        return lead < 0xf0 ? 3 : 1;
    }
    if (lead >= 0xc0) {
        return 2;
    }
    return 1;
}

}  // namespace

ConfirmationLayout confirmation_layout(const velm_ui::Rect& window) {
    // A window narrower than 520 gets a panel of its full width. In an 800 by 600 window the panel
    // spans x 140 to 660 and y 181 to 419, with Cancel at x 466 to 554 and Run at 564 to 640.
    const double w = std::min(window.width(), k_panel_width);
    const double x0 = window.x0 + (window.width() - w) / 2;
    const double y0 = window.y0 + (window.height() - k_panel_height) / 2;
    const double x1 = x0 + w;
    const double y1 = y0 + k_panel_height;
    ConfirmationLayout l;
    l.panel = {x0, y0, x1, y1};
    l.statement_box = {x0 + 24, y0 + 74, x1 - 24, y0 + 144};
    l.cancel = {x1 - 194, y1 - 48, x1 - 106, y1 - 16};
    l.run = {x1 - 96, y1 - 48, x1 - 20, y1 - 16};
    return l;
}

std::string confirmation_excerpt(std::string_view statement) {
    std::size_t pos = 0;
    for (std::size_t chars = 0; chars < k_confirm_excerpt_chars && pos < statement.size();
         ++chars) {
        pos += sequence_length(static_cast<unsigned char>(statement[pos]));
    }
    // A sequence broken off at the end of the statement can push pos past it, hence the limit.
    return std::string(statement.substr(0, std::min(pos, statement.size())));
}

std::string confirmation_connection_line(const db::ConnectionRecord* active) {
    if (!active) {
        return "No active connection";
    }
    return "Connection: " + active->name + " \u00b7 " + db::connection_subtitle(*active);
}

void Confirmation::draw(velm_ui::widget::DrawCtx& ctx, const velm_ui::Rect& window,
                        std::string_view statement, const db::ConnectionRecord* active,
                        velm_ui::Point pointer) {
    namespace button = velm_ui::widget::button;
    const velm_ui::theme::Theme& theme = ctx.theme;
    velm_ui::Scene& scene = ctx.scene;
    const ConfirmationLayout l = confirmation_layout(window);
    scene.fill_rect(window, modal_scrim(theme));
    const velm_ui::Rect& p = l.panel;
    const double radius = std::min(std::min(p.width(), p.height()) / 2, 10.0);
    scene.fill_rounded_rect(p, radius, velm_ui::chrome::shell::panel_ground(theme));
    velm_ui::surface::edge_outline(scene, p, 10, velm_ui::chrome::shell::panel_border(theme));
    ctx.text.draw_text(scene, "Run destructive statement?", {p.x0 + 24, p.y0 + 22}, theme.text, 18);
    ctx.text.draw_text(scene, confirmation_connection_line(active), {p.x0 + 24, p.y0 + 52},
                       theme.text_muted, 12, std::max(p.width() - 48, 0.0));
    const velm_ui::Rect& box = l.statement_box;
    // Outlined as well, so the box shows on a panel of the field's own colour.
    velm_ui::surface::card(scene, box, std::min(std::min(box.width(), box.height()) / 2, 6.0),
                           theme.field);
    const double inner = std::max(box.width() - 20, 0.0);
    scene.push_layer(box);
    double y = box.y0 + 10;
    for (const std::string& line :
         wrap_lines(ctx.text, confirmation_excerpt(statement), 12, inner)) {
        if (y >= box.y1) {
            break;
        }
        ctx.text.draw_text(scene, line, {box.x0 + 10, y}, theme.text, 12, inner);
        y += ctx.text.measure("Ag", 12).height;
    }
    scene.pop_layer();
    ctx.text.draw_text(scene, "This cannot be undone by the database client.",
                       {p.x0 + 24, p.y0 + 162}, theme.colors.accent_c, 11.5);
    button::Button::paint(scene, ctx.text, theme, l.cancel, "Cancel", button::ButtonStyle::Neutral,
                          l.cancel.contains(pointer), 6, 12);
    button::Button::paint(scene, ctx.text, theme, l.run, "Run", button::ButtonStyle::Danger,
                          l.run.contains(pointer), 6, 12);
    const velm_ui::Rect& ring = focus_ == ConfirmChoice::Run ? l.run : l.cancel;
    scene.stroke_rounded_rect({ring.x0 - 3, ring.y0 - 3, ring.x1 + 3, ring.y1 + 3}, 8, 2,
                              theme.focus);
    buttons_ = l;
}

ConfirmChoice Confirmation::key(const velm_ui::event::KeyEvent& key) {
    using velm_ui::event::NamedKey;
    if (key.is(NamedKey::Escape))
        return ConfirmChoice::Cancel;
    if (key.is(NamedKey::Enter)) {
        if (key.modifiers.command())
            return ConfirmChoice::Run;
        return focus_ == ConfirmChoice::Cancel ? ConfirmChoice::Cancel : ConfirmChoice::None;
    }
    if (key.is(NamedKey::Space))
        return focus_;
    if (key.is(NamedKey::Tab) || key.is(NamedKey::Left) || key.is(NamedKey::Right)) {
        focus_ = focus_ == ConfirmChoice::Run ? ConfirmChoice::Cancel : ConfirmChoice::Run;
    }
    return ConfirmChoice::None;
}

ConfirmChoice Confirmation::hit(velm_ui::Point p) const {
    if (buttons_.cancel.contains(p)) {
        return ConfirmChoice::Cancel;
    }
    if (buttons_.run.contains(p)) {
        return ConfirmChoice::Run;
    }
    return ConfirmChoice::None;
}

}  // namespace db_client::app
