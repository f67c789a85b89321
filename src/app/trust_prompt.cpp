#include "app/trust_prompt.h"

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
constexpr double k_lead_size = 12;
constexpr double k_detail_size = 12;
constexpr double k_advice_size = 11;

double line_height(velm_ui::widget::DrawCtx& ctx, double size) {
    return ctx.text.measure("Ag", size).height;
}

// A fingerprint has no spaces to wrap at: breaks after a colon (a SHA-256 in hex) or anywhere
// (base64), so that every character stays readable.
std::vector<std::string> fingerprint_lines(velm_ui::text_render::TextRenderer& text,
                                           const std::string& print, double size, double width) {
    std::vector<std::string> out;
    std::string rest = print;
    while (!rest.empty() && text.measure(rest, size).width > width) {
        std::size_t cut = rest.size() - 1;
        while (cut > 1 && text.measure(std::string_view(rest).substr(0, cut), size).width > width) {
            --cut;
        }
        const std::size_t colon = rest.rfind(':', cut - 1);
        if (colon != std::string::npos && colon > 0) {
            cut = colon + 1;
        }
        out.push_back(rest.substr(0, cut));
        rest.erase(0, cut);
    }
    if (!rest.empty() || out.empty()) {
        out.push_back(rest);
    }
    return out;
}

}  // namespace

TrustQuestion host_key_question_for(const db::UnknownHostKey& key) {
    return {std::string(k_host_key_prompt_id),
            "Unknown SSH host",
            "The server " + key.host + " is not in known_hosts yet. Its " + key.key_type +
                " key fingerprint is:",
            key.fingerprint,
            key.key_type + " key fingerprint",
            {},
            "Compare the fingerprint with the one your administrator gives you. Accepting adds "
            "the key to ~/.ssh/known_hosts."};
}

TrustQuestion certificate_question_for(const db::UnknownCertificate& c) {
    return {std::string(k_certificate_prompt_id),
            "Unknown server certificate",
            "The server " + c.server +
                " presents a TLS certificate that is not trusted yet. Its SHA-256 fingerprint is:",
            c.sha256,
            "certificate SHA-256 fingerprint",
            {"Subject: " + c.subject, "Valid from " + c.not_before + " until " + c.not_after},
            "Compare the fingerprint with the one your administrator gives you. Accepting pins "
            "this certificate for this connection on this computer; a different one is refused "
            "later."};
}

void TrustPrompt::draw(velm_ui::widget::DrawCtx& ctx, const Rect& window, const TrustQuestion& q,
                       velm_ui::Point pointer) {
    namespace button = velm_ui::widget::button;
    const velm_ui::theme::Theme& theme = ctx.theme;
    velm_ui::Scene& scene = ctx.scene;
    scene.fill_rect(window, modal_scrim(theme));
    // Narrow windows keep a margin of 12 on each side.
    const double w = std::max(std::min(window.width() - 24, k_panel_width), 0.0);
    const double inner = std::max(w - 48, 0.0);
    const std::vector<std::string> lead = wrap_lines(ctx.text, q.lead, k_lead_size, inner);
    std::vector<std::string> details;
    for (const std::string& detail : q.details) {
        for (std::string& line : wrap_lines(ctx.text, detail, k_detail_size, inner)) {
            details.push_back(std::move(line));
        }
    }
    const std::vector<std::string> advice = wrap_lines(ctx.text, q.advice, k_advice_size, inner);
    // The fingerprint box holds a SHA-256 in hex on two lines when the panel is narrow.
    const std::vector<std::string> print =
        fingerprint_lines(ctx.text, q.fingerprint, 12.5, std::max(inner - 20, 0.0));
    const double print_height = 18 + static_cast<double>(print.size()) * line_height(ctx, 12.5);
    const double height = 56 + static_cast<double>(lead.size()) * line_height(ctx, k_lead_size) +
                          6 + print_height + 10 +
                          static_cast<double>(details.size()) * line_height(ctx, k_detail_size) +
                          (details.empty() ? 0 : 6) +
                          static_cast<double>(advice.size()) * line_height(ctx, k_advice_size) + 64;
    const double x0 = window.x0 + (window.width() - w) / 2;
    const double y0 = window.y0 + std::max((window.height() - height) / 2, 0.0);
    panel_ = {x0, y0, x0 + w, y0 + height};
    const Rect& p = panel_;
    scene.fill_rounded_rect(p, std::min(std::min(p.width(), p.height()) / 2, 10.0),
                            velm_ui::chrome::shell::panel_ground(theme));
    velm_ui::surface::edge_outline(scene, p, 10, velm_ui::chrome::shell::panel_border(theme));
    ctx.text.draw_text(scene, q.title, {p.x0 + 24, p.y0 + 22}, theme.text, 18);
    double y = p.y0 + 56;
    for (const std::string& line : lead) {
        ctx.text.draw_text(scene, line, {p.x0 + 24, y}, theme.text, k_lead_size, inner);
        y += line_height(ctx, k_lead_size);
    }
    const Rect box{p.x0 + 24, y + 6, p.x1 - 24, y + 6 + print_height};
    velm_ui::surface::card(scene, box, 6, theme.field);
    double py = box.y0 + 9;
    for (const std::string& line : print) {
        ctx.text.draw_text(scene, line, {box.x0 + 10, py}, theme.text, 12.5,
                           std::max(box.width() - 20, 0.0));
        py += line_height(ctx, 12.5);
    }
    y = box.y1 + 10;
    for (const std::string& line : details) {
        ctx.text.draw_text(scene, line, {p.x0 + 24, y}, theme.text, k_detail_size, inner);
        y += line_height(ctx, k_detail_size);
    }
    if (!details.empty()) {
        y += 6;
    }
    for (const std::string& line : advice) {
        ctx.text.draw_text(scene, line, {p.x0 + 24, y}, theme.text_muted, k_advice_size, inner);
        y += line_height(ctx, k_advice_size);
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

TrustChoice TrustPrompt::press(velm_ui::Point p) const {
    if (cancel_.contains(p)) {
        return TrustChoice::Cancel;
    }
    if (accept_.contains(p)) {
        return TrustChoice::Accept;
    }
    return TrustChoice::None;
}

TrustChoice TrustPrompt::key(const event::KeyEvent& key) {
    if (key.composing) {
        return TrustChoice::None;
    }
    if (key.is(event::NamedKey::Escape)) {
        return TrustChoice::Cancel;
    }
    if (key.is(event::NamedKey::Tab) || key.is(event::NamedKey::Left) ||
        key.is(event::NamedKey::Right)) {
        accept_focused_ = !accept_focused_;
        return TrustChoice::None;
    }
    if (key.is(event::NamedKey::Enter) || key.is(event::NamedKey::Space)) {
        return accept_focused_ ? TrustChoice::Accept : TrustChoice::Cancel;
    }
    return TrustChoice::None;
}

a11y::AccessNode TrustPrompt::accessibility(const TrustQuestion& q) const {
    a11y::AccessNode dialog(a11y::Role::Dialog, q.title);
    dialog.id = q.id;
    std::string description = q.lead + " " + q.fingerprint + ".";
    for (const std::string& detail : q.details) {
        description += " " + detail + ".";
    }
    dialog.description = description + " " + q.advice;
    dialog.bounds = panel_;
    a11y::AccessNode fingerprint(a11y::Role::Label, q.fingerprint);
    fingerprint.description = q.fingerprint_name;
    dialog.children.push_back(std::move(fingerprint));
    a11y::AccessNode cancel(a11y::Role::Button, "Cancel");
    cancel.id = q.id + ".cancel";
    cancel.bounds = cancel_;
    cancel.states.focused = !accept_focused_;
    cancel.states.focusable = true;
    dialog.children.push_back(std::move(cancel));
    a11y::AccessNode accept(a11y::Role::Button, "Accept and connect");
    accept.id = q.id + ".accept";
    accept.bounds = accept_;
    accept.states.focused = accept_focused_;
    accept.states.focusable = true;
    dialog.children.push_back(std::move(accept));
    return dialog;
}

TrustChoice TrustPrompt::semantic_request(const TrustQuestion& q, std::string_view id,
                                          const a11y::SemanticRequest& req) const {
    if (req.kind != a11y::SemanticKind::Default && req.kind != a11y::SemanticKind::Press) {
        return TrustChoice::None;
    }
    if (id == q.id + ".cancel") {
        return TrustChoice::Cancel;
    }
    if (id == q.id + ".accept") {
        return TrustChoice::Accept;
    }
    return TrustChoice::None;
}

}  // namespace db_client::app
