// The connection dialog's TLS section: the mode picker (disable, prefer, require, verify-ca,
// verify-full; prefer for a new profile, written into it) and, unless TLS is off, the CA file,
// client certificate and client key paths. The mode is shared with the profile; the paths stay
// on this machine. The paths are typed: the window has no file picker.
#include <algorithm>
#include <array>
#include <string>

#include "app/connection_dialog.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "views/grid_palette.h"

namespace db_client::app {

using velm_ui::Rect;
namespace a11y = velm_ui::a11y;
namespace event = velm_ui::event;

namespace {

// Below the SSH section: the mode row, then the files row and a line of advice.
constexpr double k_mode_row = 56;
constexpr double k_files_row = 56;
constexpr double k_note_row = 22;
constexpr double k_content_width = 412;
constexpr double k_column_gap = 12;

constexpr std::array<db::TlsMode, 5> k_modes{db::TlsMode::Disable, db::TlsMode::Prefer,
                                             db::TlsMode::Require, db::TlsMode::VerifyCa,
                                             db::TlsMode::VerifyFull};
constexpr std::array<std::size_t, 3> k_files{k_field_tls_ca_file, k_field_tls_cert_file,
                                             k_field_tls_key_file};
constexpr std::string_view k_mode_prefix = "db.modal.tls-mode:";
constexpr std::string_view k_files_note =
    "Type the paths (no file picker here); they stay on this computer.";

std::string_view mode_label(db::TlsMode mode) {
    switch (mode) {
        case db::TlsMode::Disable:
            return "Disable";
        case db::TlsMode::Prefer:
            return "Prefer";
        case db::TlsMode::Require:
            return "Require";
        case db::TlsMode::VerifyCa:
            return "Verify CA";
        case db::TlsMode::VerifyFull:
            return "Verify full";
    }
    return {};
}

std::string_view mode_description(db::TlsMode mode) {
    switch (mode) {
        case db::TlsMode::Disable:
            return "No TLS";
        case db::TlsMode::Prefer:
            return "TLS when the server offers it; a certificate without a CA is asked about";
        case db::TlsMode::Require:
            return "TLS or no connection; a certificate without a CA is asked about";
        case db::TlsMode::VerifyCa:
            return "TLS with a certificate signed by the CA";
        case db::TlsMode::VerifyFull:
            return "TLS with a certificate signed by the CA for this host name";
    }
    return {};
}

double rounded(const Rect& r, double radius) {
    return std::min(std::min(r.width(), r.height()) / 2, radius);
}

}  // namespace

std::vector<std::size_t> tls_focus_stops(db::TlsMode mode) {
    std::vector<std::size_t> out{k_focus_tls_mode};
    if (mode != db::TlsMode::Disable) {
        out.insert(out.end(), k_files.begin(), k_files.end());
    }
    return out;
}

double ConnectionDialog::tls_section_height() const {
    if (engine_ == db::Engine::Sqlite) {
        return 0;
    }
    return k_mode_row + (tls_mode_ != db::TlsMode::Disable ? k_files_row + k_note_row : 0);
}

void ConnectionDialog::reset_tls() {
    tls_mode_ = db::TlsMode::Prefer;
    for (std::size_t f : k_files) {
        inputs_[f].set_text("");
    }
}

void ConnectionDialog::select_tls_mode(db::TlsMode mode) {
    tls_mode_ = mode;
    if (focused_ && !in_engine(*focused_)) {
        focus_field(k_focus_tls_mode);
    }
}

void ConnectionDialog::draw_tls_section(velm_ui::widget::DrawCtx& ctx, double x0, double y) {
    const velm_ui::theme::Theme& theme = ctx.theme;
    velm_ui::Scene& scene = ctx.scene;
    velm_ui::text_render::TextRenderer& text = ctx.text;
    const db::views::GridPalette palette = db::views::GridPalette::from_theme(theme);

    text.draw_text(scene, "TLS", {x0, y}, theme.text_muted, 11);
    tls_mode_rects_.clear();
    const double segment = k_content_width / static_cast<double>(k_modes.size());
    for (std::size_t i = 0; i < k_modes.size(); ++i) {
        const double sx = x0 + segment * static_cast<double>(i);
        const Rect r{sx, y + 16, sx + segment - 4, y + 44};
        const db::TlsMode mode = k_modes[i];
        velm_ui::paint::Color ink = theme.text;
        if (mode == tls_mode_) {
            scene.fill_rounded_rect(r, rounded(r, 6), theme.control);
            ink = theme.colors.on_surface(theme.control);
        } else {
            velm_ui::surface::card(scene, r, 6, r.contains(pointer_) ? palette.hover : theme.field);
        }
        if (focused_ == k_focus_tls_mode && mode == tls_mode_) {
            scene.stroke_rounded_rect(r, rounded(r, 6), 1.5, theme.focus);
        }
        const std::string_view label = mode_label(mode);
        const double w = text.measure(label, 12).width;
        text.draw_text(scene, label, {r.x0 + std::max((r.width() - w) / 2, 4.0), r.y0 + 7}, ink, 12,
                       std::max(r.width() - 8, 0.0));
        tls_mode_rects_.emplace_back(mode, r);
    }
    if (tls_mode_ == db::TlsMode::Disable) {
        return;
    }
    const double row = y + k_mode_row;
    const double column = (k_content_width - 2 * k_column_gap) / 3;
    for (std::size_t i = 0; i < k_files.size(); ++i) {
        const double fx0 = x0 + (column + k_column_gap) * static_cast<double>(i);
        draw_field(ctx, k_files[i], fx0, fx0 + column, row, field_info(k_files[i]).drawn_label);
    }
    text.draw_text(scene, k_files_note, {x0, row + k_files_row - 6}, theme.text_muted, 10.5,
                   k_content_width);
}

bool ConnectionDialog::handle_tls_press(velm_ui::Point p) {
    for (const auto& [mode, rect] : tls_mode_rects_) {
        if (rect.contains(p)) {
            select_tls_mode(mode);
            focus_field(k_focus_tls_mode);
            return true;
        }
    }
    return false;
}

bool ConnectionDialog::handle_tls_key(const event::KeyEvent& key) {
    if (focused_ != k_focus_tls_mode) {
        return false;
    }
    const auto at = std::find(k_modes.begin(), k_modes.end(), tls_mode_) - k_modes.begin();
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(k_modes.size());
    if (key.is(event::NamedKey::Right) || key.is(event::NamedKey::Down) ||
        key.is(event::NamedKey::Space)) {
        select_tls_mode(k_modes[static_cast<std::size_t>((at + 1) % n)]);
        return true;
    }
    if (key.is(event::NamedKey::Left) || key.is(event::NamedKey::Up)) {
        select_tls_mode(k_modes[static_cast<std::size_t>((at + n - 1) % n)]);
        return true;
    }
    return false;
}

void ConnectionDialog::save_tls(db::ConnectionRecord& record) const {
    if (engine_ == db::Engine::Sqlite) {
        return;
    }
    record.tls.mode = tls_mode_;
    if (tls_mode_ == db::TlsMode::Disable) {
        return;
    }
    record.tls.ca_file = inputs_[k_field_tls_ca_file].text();
    record.tls.cert_file = inputs_[k_field_tls_cert_file].text();
    record.tls.key_file = inputs_[k_field_tls_key_file].text();
}

void ConnectionDialog::tls_accessibility(a11y::AccessNode& dialog) const {
    if (engine_ == db::Engine::Sqlite) {
        return;
    }
    a11y::AccessNode modes(a11y::Role::Group, "TLS mode");
    modes.description = std::string(mode_description(tls_mode_));
    modes.states.focusable = true;
    modes.states.focused = focused_ == k_focus_tls_mode;
    for (db::TlsMode mode : k_modes) {
        a11y::AccessNode item(a11y::Role::RadioItem, std::string(mode_label(mode)));
        item.id = std::string(k_mode_prefix) + std::string(db::tls_mode_id(mode));
        item.description = std::string(mode_description(mode));
        item.states.selected = mode == tls_mode_;
        item.states.checked = mode == tls_mode_;
        for (const auto& [m, rect] : tls_mode_rects_) {
            if (m == mode) {
                item.bounds = rect;
            }
        }
        modes.children.push_back(std::move(item));
    }
    dialog.children.push_back(std::move(modes));
    if (tls_mode_ == db::TlsMode::Disable) {
        return;
    }
    for (std::size_t f : k_files) {
        a11y::AccessNode node(a11y::Role::TextField, std::string(field_info(f).accessible_label));
        node.id = "db.modal.field:" + std::string(field_info(f).semantic_name);
        node.description = std::string(k_files_note);
        node.states.focused = focused_ == f;
        node.states.focusable = true;
        node.value = inputs_[f].text();
        for (const auto& [field, rect] : field_rects_) {
            if (field == f) {
                node.bounds = rect;
            }
        }
        dialog.children.push_back(std::move(node));
    }
}

DialogSemanticOutcome ConnectionDialog::tls_semantic_request(std::string_view id,
                                                             const a11y::SemanticRequest& req) {
    if (engine_ == db::Engine::Sqlite || !id.starts_with(k_mode_prefix)) {
        return {};
    }
    const std::optional<db::TlsMode> mode = db::tls_mode_from_id(id.substr(k_mode_prefix.size()));
    if (!mode) {
        return {};
    }
    if (req.kind == a11y::SemanticKind::Focus) {
        focus_field(k_focus_tls_mode);
        return {true, std::nullopt};
    }
    if (req.kind != a11y::SemanticKind::Default && req.kind != a11y::SemanticKind::Press &&
        req.kind != a11y::SemanticKind::Toggle) {
        return {};
    }
    select_tls_mode(*mode);
    return {true, std::nullopt};
}

}  // namespace db_client::app
