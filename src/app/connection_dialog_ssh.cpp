// The connection dialog's SSH tunnel section: the "SSH tunnel" toggle and, while it is on, the
// SSH host and port, the user, the method (agent, key file, password) and the key file with its
// passphrase or the password. Secrets go into the saved record only, never into the profile.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "app/connection_dialog.h"
#include "engines/sql_text.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/widgets/button.h"
#include "views/grid_palette.h"

namespace db_client::app {

using velm_ui::Rect;
namespace a11y = velm_ui::a11y;
namespace event = velm_ui::event;

namespace {

// The toggle's row and what it adds below the password note, which used to end the panel.
constexpr double k_toggle_row = 36;
constexpr double k_section_base = 76;
constexpr double k_row_height = 56;
constexpr double k_content_width = 412;
constexpr double k_split = 280.16;  // the same columns as the database rows
constexpr double k_column_gap = 12;
constexpr double k_user_width = 150;

constexpr std::array<db::SshAuth, 3> k_methods{db::SshAuth::Agent, db::SshAuth::KeyFile,
                                               db::SshAuth::Password};
constexpr std::string_view k_toggle_id = "db.modal.ssh";
constexpr std::string_view k_method_prefix = "db.modal.ssh-auth:";
constexpr std::string_view k_choose_id = "db.modal.ssh-key-choose";
constexpr std::string_view k_choose_label = "Choose…";
constexpr double k_choose_width = 84;  // the button and its gap, taken from the key file field

std::string_view method_label(db::SshAuth auth) {
    switch (auth) {
        case db::SshAuth::Agent:
            return "Agent";
        case db::SshAuth::KeyFile:
            return "Key file";
        case db::SshAuth::Password:
            return "Password";
    }
    return {};
}

std::string_view secret_label(db::SshAuth auth) {
    return auth == db::SshAuth::KeyFile ? "Key passphrase (if any)" : "SSH password";
}

double rounded(const Rect& r, double radius) {
    return std::min(std::min(r.width(), r.height()) / 2, radius);
}

}  // namespace

std::vector<std::size_t> ssh_focus_stops(bool enabled, db::SshAuth auth) {
    if (!enabled) {
        return {k_focus_ssh_toggle};
    }
    std::vector<std::size_t> out{k_focus_ssh_toggle, k_field_ssh_host, k_field_ssh_port,
                                 k_field_ssh_user, k_focus_ssh_method};
    switch (auth) {
        case db::SshAuth::Agent:
            break;
        case db::SshAuth::KeyFile:
            out.push_back(k_field_ssh_key_file);
            out.push_back(k_focus_ssh_key_choose);
            out.push_back(k_field_ssh_secret);
            break;
        case db::SshAuth::Password:
            out.push_back(k_field_ssh_secret);
            break;
    }
    return out;
}

double ConnectionDialog::ssh_section_height() const {
    if (engine_ == db::Engine::Sqlite) {
        return 0;
    }
    return k_section_base + (ssh_enabled_ ? 3 * k_row_height : 0);
}

void ConnectionDialog::reset_ssh() {
    ssh_enabled_ = false;
    ssh_auth_ = db::SshAuth::Agent;
    inputs_[k_field_ssh_port].set_text("22");
    for (std::size_t f :
         {k_field_ssh_host, k_field_ssh_user, k_field_ssh_key_file, k_field_ssh_secret}) {
        inputs_[f].set_text("");
    }
}

void ConnectionDialog::set_ssh_enabled(bool enabled) {
    ssh_enabled_ = enabled;
    if (!enabled && focused_ && !in_engine(*focused_)) {
        focus_field(k_focus_ssh_toggle);
    }
}

void ConnectionDialog::select_ssh_auth(db::SshAuth auth) {
    ssh_auth_ = auth;
    // The secret of one method means nothing to another.
    inputs_[k_field_ssh_secret].set_text("");
    if (focused_ && !in_engine(*focused_)) {
        focus_field(k_focus_ssh_method);
    }
}

void ConnectionDialog::draw_ssh_section(velm_ui::widget::DrawCtx& ctx, double x0, double y) {
    const velm_ui::theme::Theme& theme = ctx.theme;
    velm_ui::Scene& scene = ctx.scene;
    velm_ui::text_render::TextRenderer& text = ctx.text;
    const db::views::GridPalette palette = db::views::GridPalette::from_theme(theme);

    // The switch: a track with a knob, the label beside it; the whole row is the target.
    const Rect track{x0, y + 6, x0 + 36, y + 26};
    const velm_ui::paint::Color track_ink = ssh_enabled_ ? theme.control : theme.field;
    scene.fill_rounded_rect(track, 10, track_ink);
    if (!ssh_enabled_) {
        velm_ui::surface::card(scene, track, 10, theme.field);
    }
    const double knob_x = ssh_enabled_ ? track.x1 - 18 : track.x0 + 2;
    const Rect knob{knob_x, track.y0 + 2, knob_x + 16, track.y1 - 2};
    scene.fill_rounded_rect(
        knob, 8, ssh_enabled_ ? theme.colors.on_surface(theme.control) : theme.text_muted);
    if (focused_ == k_focus_ssh_toggle) {
        scene.stroke_rounded_rect({track.x0 - 3, track.y0 - 3, track.x1 + 3, track.y1 + 3}, 13, 1.5,
                                  theme.focus);
    }
    text.draw_text(scene, "SSH tunnel", {track.x1 + 10, y + 8}, theme.text, 12.5);
    const double label_w = text.measure("SSH tunnel", 12.5).width;
    ssh_toggle_ = {x0, y, track.x1 + 10 + label_w + 8, y + 32};
    if (!ssh_enabled_) {
        ssh_method_rects_.clear();
        ssh_key_choose_ = {};
        return;
    }

    double row = y + k_toggle_row;
    draw_field(ctx, k_field_ssh_host, x0, x0 + k_split, row,
               field_info(k_field_ssh_host).drawn_label);
    draw_field(ctx, k_field_ssh_port, x0 + k_split + k_column_gap, x0 + k_content_width, row,
               field_info(k_field_ssh_port).drawn_label);
    row += k_row_height;

    draw_field(ctx, k_field_ssh_user, x0, x0 + k_user_width, row,
               field_info(k_field_ssh_user).drawn_label);
    const double mx0 = x0 + k_user_width + k_column_gap;
    text.draw_text(scene, "Authentication", {mx0, row}, theme.text_muted, 11);
    ssh_method_rects_.clear();
    const double segment = (x0 + k_content_width - mx0) / 3;
    for (std::size_t i = 0; i < k_methods.size(); ++i) {
        const double sx = mx0 + segment * static_cast<double>(i);
        const Rect r{sx, row + 16, sx + segment - 4, row + 44};
        const db::SshAuth method = k_methods[i];
        velm_ui::paint::Color ink = theme.text;
        if (method == ssh_auth_) {
            scene.fill_rounded_rect(r, rounded(r, 6), theme.control);
            ink = theme.colors.on_surface(theme.control);
        } else {
            velm_ui::surface::card(scene, r, 6, r.contains(pointer_) ? palette.hover : theme.field);
        }
        if (focused_ == k_focus_ssh_method && method == ssh_auth_) {
            scene.stroke_rounded_rect(r, rounded(r, 6), 1.5, theme.focus);
        }
        const std::string_view label = method_label(method);
        const double w = text.measure(label, 12).width;
        text.draw_text(scene, label, {r.x0 + std::max((r.width() - w) / 2, 4.0), r.y0 + 7}, ink, 12,
                       std::max(r.width() - 8, 0.0));
        ssh_method_rects_.emplace_back(method, r);
    }
    row += k_row_height;

    ssh_key_choose_ = {};
    switch (ssh_auth_) {
        case db::SshAuth::Agent:
            text.draw_text(scene, "Keys come from the running SSH agent (SSH_AUTH_SOCK).",
                           {x0, row + 22}, theme.text_muted, 11, k_content_width);
            break;
        case db::SshAuth::KeyFile:
            draw_field(ctx, k_field_ssh_key_file, x0, x0 + k_split - k_choose_width, row,
                       field_info(k_field_ssh_key_file).drawn_label);
            ssh_key_choose_ = {x0 + k_split - k_choose_width + 8, row + 16, x0 + k_split, row + 44};
            velm_ui::widget::button::Button::paint(
                scene, text, theme, ssh_key_choose_, k_choose_label,
                velm_ui::widget::button::ButtonStyle::Normal, ssh_key_choose_.contains(pointer_));
            if (focused_ == k_focus_ssh_key_choose) {
                scene.stroke_rounded_rect(ssh_key_choose_, rounded(ssh_key_choose_, 6), 1.5,
                                          theme.focus);
            }
            draw_field(ctx, k_field_ssh_secret, x0 + k_split + k_column_gap, x0 + k_content_width,
                       row, "Passphrase");
            break;
        case db::SshAuth::Password:
            draw_field(ctx, k_field_ssh_secret, x0, x0 + k_split, row, secret_label(ssh_auth_));
            break;
    }
}

bool ConnectionDialog::handle_ssh_press(velm_ui::Point p) {
    if (!ssh_key_choose_.is_empty() && ssh_key_choose_.contains(p)) {
        focus_field(k_focus_ssh_key_choose);
        choose_key_file();
        return true;
    }
    if (!ssh_toggle_.is_empty() && ssh_toggle_.contains(p)) {
        set_ssh_enabled(!ssh_enabled_);
        focus_field(k_focus_ssh_toggle);
        return true;
    }
    for (const auto& [method, rect] : ssh_method_rects_) {
        if (rect.contains(p)) {
            select_ssh_auth(method);
            focus_field(k_focus_ssh_method);
            return true;
        }
    }
    return false;
}

void ConnectionDialog::choose_key_file() {
    if (key_pick_) {
        return;  // one dialog at a time
    }
    const char* home = std::getenv("HOME");
    key_pick_ = velm_ui::portal::PickRequest::open("Choose the SSH key file", "Choose")
                    .start_folder(home != nullptr && *home != '\0' ? std::string(home) + "/.ssh"
                                                                   : std::string())
                    .thread_name("db-client-ssh-key")
                    .send();
}

bool ConnectionDialog::poll_key_file() {
    if (!key_pick_) {
        return false;
    }
    const velm_ui::portal::PickAnswer answer = key_pick_->poll();
    if (answer.kind == velm_ui::portal::PickAnswerKind::Pending) {
        return false;
    }
    key_pick_.reset();
    // A dialog answering after the panel closed or the method changed fills nothing.
    if (answer.kind != velm_ui::portal::PickAnswerKind::Path || !open_ || !ssh_enabled_ ||
        ssh_auth_ != db::SshAuth::KeyFile) {
        return answer.kind != velm_ui::portal::PickAnswerKind::Closed;
    }
    inputs_[k_field_ssh_key_file].set_text(answer.text);
    focus_field(k_field_ssh_key_file);
    return true;
}

bool ConnectionDialog::handle_ssh_key(const event::KeyEvent& key) {
    if (focused_ == k_focus_ssh_key_choose &&
        (key.is(event::NamedKey::Space) || key.is(event::NamedKey::Enter))) {
        choose_key_file();
        return true;
    }
    if (focused_ == k_focus_ssh_toggle && key.is(event::NamedKey::Space)) {
        set_ssh_enabled(!ssh_enabled_);
        return true;
    }
    if (focused_ == k_focus_ssh_method) {
        const auto at =
            std::find(k_methods.begin(), k_methods.end(), ssh_auth_) - k_methods.begin();
        const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(k_methods.size());
        if (key.is(event::NamedKey::Right) || key.is(event::NamedKey::Down) ||
            key.is(event::NamedKey::Space)) {
            select_ssh_auth(k_methods[static_cast<std::size_t>((at + 1) % n)]);
            return true;
        }
        if (key.is(event::NamedKey::Left) || key.is(event::NamedKey::Up)) {
            select_ssh_auth(k_methods[static_cast<std::size_t>((at + n - 1) % n)]);
            return true;
        }
    }
    return false;
}

void ConnectionDialog::save_ssh(db::ConnectionRecord& record) const {
    if (engine_ == db::Engine::Sqlite || !ssh_enabled_) {
        return;
    }
    record.ssh.enabled = true;
    record.ssh.host = std::string(db::trim_unicode_space(inputs_[k_field_ssh_host].text()));
    record.ssh.port = parse_port(inputs_[k_field_ssh_port].text()).value_or(db::k_default_ssh_port);
    if (record.ssh.port == 0) {
        record.ssh.port = db::k_default_ssh_port;
    }
    record.ssh.user = inputs_[k_field_ssh_user].text();
    record.ssh.auth = ssh_auth_;
    if (ssh_auth_ == db::SshAuth::KeyFile) {
        record.ssh.key_file = inputs_[k_field_ssh_key_file].text();
    }
    if (ssh_auth_ != db::SshAuth::Agent) {
        record.ssh.secret = inputs_[k_field_ssh_secret].text();
    }
}

void ConnectionDialog::ssh_accessibility(a11y::AccessNode& dialog) const {
    if (engine_ == db::Engine::Sqlite) {
        return;
    }
    a11y::AccessNode toggle(a11y::Role::CheckBox, "SSH tunnel");
    toggle.id = std::string(k_toggle_id);
    toggle.description = "Reach the database through an SSH server";
    toggle.states.checked = ssh_enabled_;
    toggle.states.focusable = true;
    toggle.states.focused = focused_ == k_focus_ssh_toggle;
    toggle.bounds = ssh_toggle_;
    dialog.children.push_back(std::move(toggle));
    if (!ssh_enabled_) {
        return;
    }
    const auto field_node = [&](std::size_t f, std::string label) {
        a11y::AccessNode node(a11y::Role::TextField, std::move(label));
        node.id = "db.modal.field:" + std::string(field_info(f).semantic_name);
        node.states.focused = focused_ == f;
        node.states.focusable = true;
        if (inputs_[f].is_secure()) {
            node.states.protected_ = true;
        } else {
            node.value = inputs_[f].text();
        }
        for (const auto& [field, rect] : field_rects_) {
            if (field == f) {
                node.bounds = rect;
            }
        }
        dialog.children.push_back(std::move(node));
    };
    field_node(k_field_ssh_host, "SSH host");
    field_node(k_field_ssh_port, "SSH port");
    field_node(k_field_ssh_user, "SSH user");
    a11y::AccessNode methods(a11y::Role::Group, "SSH authentication");
    methods.states.focusable = true;
    methods.states.focused = focused_ == k_focus_ssh_method;
    for (db::SshAuth method : k_methods) {
        a11y::AccessNode item(a11y::Role::RadioItem, std::string(method_label(method)));
        item.id = std::string(k_method_prefix) + std::string(db::ssh_auth_id(method));
        item.states.selected = method == ssh_auth_;
        item.states.checked = method == ssh_auth_;
        for (const auto& [m, rect] : ssh_method_rects_) {
            if (m == method) {
                item.bounds = rect;
            }
        }
        methods.children.push_back(std::move(item));
    }
    dialog.children.push_back(std::move(methods));
    if (ssh_auth_ == db::SshAuth::KeyFile) {
        field_node(k_field_ssh_key_file, "SSH private key file");
        a11y::AccessNode choose(a11y::Role::Button, "Choose the SSH key file…");
        choose.id = std::string(k_choose_id);
        choose.description = "Opens a file dialog in the .ssh folder";
        choose.states.focusable = true;
        choose.states.focused = focused_ == k_focus_ssh_key_choose;
        choose.bounds = ssh_key_choose_;
        dialog.children.push_back(std::move(choose));
    }
    if (ssh_auth_ != db::SshAuth::Agent) {
        field_node(k_field_ssh_secret, std::string(secret_label(ssh_auth_)));
    }
}

DialogSemanticOutcome ConnectionDialog::ssh_semantic_request(std::string_view id,
                                                             const a11y::SemanticRequest& req) {
    const bool activate = req.kind == a11y::SemanticKind::Default ||
                          req.kind == a11y::SemanticKind::Press ||
                          req.kind == a11y::SemanticKind::Toggle;
    if (engine_ == db::Engine::Sqlite) {
        return {};
    }
    if (id == k_toggle_id) {
        if (req.kind == a11y::SemanticKind::Focus) {
            focus_field(k_focus_ssh_toggle);
            return {true, std::nullopt};
        }
        if (!activate) {
            return {};
        }
        set_ssh_enabled(!ssh_enabled_);
        return {true, std::nullopt};
    }
    if (id == k_choose_id && ssh_enabled_ && ssh_auth_ == db::SshAuth::KeyFile) {
        if (req.kind == a11y::SemanticKind::Focus) {
            focus_field(k_focus_ssh_key_choose);
            return {true, std::nullopt};
        }
        if (activate) {
            choose_key_file();
            return {true, std::nullopt};
        }
        return {};
    }
    if (id.starts_with(k_method_prefix) && ssh_enabled_) {
        const std::string_view name = id.substr(k_method_prefix.size());
        for (db::SshAuth method : k_methods) {
            if (db::ssh_auth_id(method) == name && activate) {
                select_ssh_auth(method);
                return {true, std::nullopt};
            }
        }
    }
    return {};
}

}  // namespace db_client::app
