#include "app/ssh_host_key_prompt.h"

#include <algorithm>

#include "app/shell_scrim.h"
#include "app/shell_wrap.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/widget.h"
#include "ui/widgets/button.h"

namespace db_client::app {

namespace a11y = velm_ui::a11y;
namespace event = velm_ui::event;
using velm_ui::Rect;

namespace {

constexpr double k_panel_width = 520;
constexpr double k_panel_height = 222;
constexpr std::string_view k_title = "Unknown SSH host";
constexpr std::string_view k_advice =
    "Compare the fingerprint with the one your administrator gives you. Accepting adds the key "
    "to ~/.ssh/known_hosts.";

std::string server_line(const db::UnknownHostKey& key) {
    return "The server " + key.host + " is not in known_hosts yet. Its " + key.key_type +
           " key fingerprint is:";
}

}  // namespace

void HostKeyPrompt::draw(velm_ui::widget::DrawCtx& ctx, const Rect& window,
                         const db::UnknownHostKey& key, velm_ui::Point pointer) {
    namespace button = velm_ui::widget::button;
    const velm_ui::theme::Theme& theme = ctx.theme;
    velm_ui::Scene& scene = ctx.scene;
    scene.fill_rect(window, modal_scrim(theme));
    // Narrow windows keep a margin of 12 on each side.
    const double w = std::max(std::min(window.width() - 24, k_panel_width), 0.0);
    const double x0 = window.x0 + (window.width() - w) / 2;
    const double y0 = window.y0 + std::max((window.height() - k_panel_height) / 2, 0.0);
    panel_ = {x0, y0, x0 + w, y0 + k_panel_height};
    const Rect& p = panel_;
    scene.fill_rounded_rect(p, std::min(std::min(p.width(), p.height()) / 2, 10.0),
                            velm_ui::chrome::shell::panel_ground(theme));
    velm_ui::surface::edge_outline(scene, p, 10, velm_ui::chrome::shell::panel_border(theme));
    const double inner = std::max(p.width() - 48, 0.0);
    ctx.text.draw_text(scene, k_title, {p.x0 + 24, p.y0 + 22}, theme.text, 18);
    double y = p.y0 + 56;
    for (const std::string& line : wrap_lines(ctx.text, server_line(key), 12, inner)) {
        ctx.text.draw_text(scene, line, {p.x0 + 24, y}, theme.text, 12, inner);
        y += ctx.text.measure("Ag", 12).height;
    }
    const Rect box{p.x0 + 24, y + 6, p.x1 - 24, y + 40};
    velm_ui::surface::card(scene, box, 6, theme.field);
    ctx.text.draw_text(scene, key.fingerprint, {box.x0 + 10, box.y0 + 9}, theme.text, 12.5,
                       std::max(box.width() - 20, 0.0));
    y = box.y1 + 10;
    for (const std::string& line : wrap_lines(ctx.text, k_advice, 11, inner)) {
        ctx.text.draw_text(scene, line, {p.x0 + 24, y}, theme.text_muted, 11, inner);
        y += ctx.text.measure("Ag", 11).height;
    }
    cancel_ = {p.x1 - 264, p.y1 - 48, p.x1 - 176, p.y1 - 16};
    accept_ = {p.x1 - 166, p.y1 - 48, p.x1 - 20, p.y1 - 16};
    button::Button::paint(scene, ctx.text, theme, cancel_, "Cancel", button::ButtonStyle::Neutral,
                          cancel_.contains(pointer), 6, 12);
    button::Button::paint(scene, ctx.text, theme, accept_, "Accept and connect",
                          button::ButtonStyle::Primary, accept_.contains(pointer), 6, 12);
    const Rect& focused = accept_focused_ ? accept_ : cancel_;
    scene.stroke_rounded_rect({focused.x0 - 3, focused.y0 - 3, focused.x1 + 3, focused.y1 + 3}, 8,
                              1.5, theme.focus);
}

HostKeyChoice HostKeyPrompt::press(velm_ui::Point p) const {
    if (cancel_.contains(p)) {
        return HostKeyChoice::Cancel;
    }
    if (accept_.contains(p)) {
        return HostKeyChoice::Accept;
    }
    return HostKeyChoice::None;
}

HostKeyChoice HostKeyPrompt::key(const event::KeyEvent& key) {
    if (key.composing) {
        return HostKeyChoice::None;
    }
    if (key.is(event::NamedKey::Escape)) {
        return HostKeyChoice::Cancel;
    }
    if (key.is(event::NamedKey::Tab) || key.is(event::NamedKey::Left) ||
        key.is(event::NamedKey::Right)) {
        accept_focused_ = !accept_focused_;
        return HostKeyChoice::None;
    }
    if (key.is(event::NamedKey::Enter) || key.is(event::NamedKey::Space)) {
        return accept_focused_ ? HostKeyChoice::Accept : HostKeyChoice::Cancel;
    }
    return HostKeyChoice::None;
}

a11y::AccessNode HostKeyPrompt::accessibility(const db::UnknownHostKey& key) const {
    a11y::AccessNode dialog(a11y::Role::Dialog, std::string(k_title));
    dialog.id = std::string(k_host_key_prompt_id);
    dialog.description = server_line(key) + " " + key.fingerprint + ". " + std::string(k_advice);
    dialog.bounds = panel_;
    a11y::AccessNode fingerprint(a11y::Role::Label, key.fingerprint);
    fingerprint.description = key.key_type + " key fingerprint";
    dialog.children.push_back(std::move(fingerprint));
    a11y::AccessNode cancel(a11y::Role::Button, "Cancel");
    cancel.id = std::string(k_host_key_cancel_id);
    cancel.bounds = cancel_;
    cancel.states.focused = !accept_focused_;
    cancel.states.focusable = true;
    dialog.children.push_back(std::move(cancel));
    a11y::AccessNode accept(a11y::Role::Button, "Accept and connect");
    accept.id = std::string(k_host_key_accept_id);
    accept.bounds = accept_;
    accept.states.focused = accept_focused_;
    accept.states.focusable = true;
    dialog.children.push_back(std::move(accept));
    return dialog;
}

HostKeyChoice HostKeyPrompt::semantic_request(std::string_view id,
                                              const a11y::SemanticRequest& req) const {
    if (req.kind != a11y::SemanticKind::Default && req.kind != a11y::SemanticKind::Press) {
        return HostKeyChoice::None;
    }
    if (id == k_host_key_cancel_id) {
        return HostKeyChoice::Cancel;
    }
    if (id == k_host_key_accept_id) {
        return HostKeyChoice::Accept;
    }
    return HostKeyChoice::None;
}

}  // namespace db_client::app
