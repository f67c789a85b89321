// The modal panel that creates a connection: a name, an engine and that engine's details. It
// performs no validation (empty fields and a malformed port are accepted); the record it saves
// carries the typed password, which the application keeps in memory only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/connection_record.h"
#include "ui/a11y.h"
#include "ui/event.h"
#include "ui/geometry.h"
#include "ui/services/portal.h"
#include "ui/widget.h"
#include "ui/widgets/text_input.h"

namespace db_client::app {

// Field indices, in the order of the inputs.
enum DialogField : std::size_t {
    k_field_name = 0,
    k_field_host = 1,
    k_field_port = 2,
    k_field_database = 3,
    k_field_user = 4,
    k_field_password = 5,
    k_field_file_path = 6,
    // The SSH tunnel's section (connection_dialog_ssh.cpp).
    k_field_ssh_host = 7,
    k_field_ssh_port = 8,
    k_field_ssh_user = 9,
    k_field_ssh_key_file = 10,
    k_field_ssh_secret = 11,
    // The TLS section (connection_dialog_tls.cpp).
    k_field_tls_ca_file = 12,
    k_field_tls_cert_file = 13,
    k_field_tls_key_file = 14,
};
inline constexpr std::size_t k_dialog_fields = 15;
// Focus stops without a text input: the tunnel's toggle, its method picker, the key file's
// Choose… button and the TLS mode.
inline constexpr std::size_t k_focus_ssh_toggle = 15;
inline constexpr std::size_t k_focus_ssh_method = 16;
inline constexpr std::size_t k_focus_ssh_key_choose = 17;
inline constexpr std::size_t k_focus_tls_mode = 18;
inline constexpr std::size_t k_focus_stops = 19;

struct FieldInfo {
    std::string_view widget_id;
    std::string_view semantic_name;
    std::string_view drawn_label;
    std::string_view accessible_label;
};
const FieldInfo& field_info(std::size_t field);

// The fields an engine shows, in focus order (the SSH section's come after them).
std::span<const std::size_t> engine_fields(db::Engine engine);
// The SSH section's focus stops for a method, toggle first; only the toggle while it is off.
std::vector<std::size_t> ssh_focus_stops(bool enabled, db::SshAuth auth);
// The TLS section's focus stops, the mode picker first; the file fields unless TLS is off.
std::vector<std::size_t> tls_focus_stops(db::TlsMode mode);
std::uint16_t default_port(db::Engine engine);
// An unsigned 16-bit decimal number with an optional leading "+"; nothing else parses.
std::optional<std::uint16_t> parse_port(std::string_view text);
// The trimmed name, or "Untitled" when nothing is left.
std::string connection_name(std::string_view typed);

struct DialogSemanticOutcome {
    bool taken = false;
    std::optional<db::ConnectionRecord> saved;
};

class ConnectionDialog {
  public:
    ConnectionDialog();

    bool is_open() const { return open_; }
    // Resets every field to its default, PostgreSQL, focus on the name.
    void open();
    // Opens with a record's engine and fields, focus on the password (a command-line server).
    void open_for(const db::ConnectionRecord& record);
    void close();

    db::Engine engine() const { return engine_; }
    void select_engine(db::Engine engine);
    std::optional<std::size_t> focused_field() const { return focused_; }
    // Every focus stop shown now, in Tab order.
    std::vector<std::size_t> focus_order() const;
    bool ssh_enabled() const { return ssh_enabled_; }
    void set_ssh_enabled(bool enabled);
    db::SshAuth ssh_auth() const { return ssh_auth_; }
    void select_ssh_auth(db::SshAuth auth);
    db::TlsMode tls_mode() const { return tls_mode_; }
    void select_tls_mode(db::TlsMode mode);
    void focus_field(std::optional<std::size_t> field);
    // Opens the file dialog for the SSH key file (in ~/.ssh); its answer fills the field.
    void choose_key_file();
    // True when the key file dialog answered with a file and the field took it.
    bool poll_key_file();
    bool key_file_dialog_open() const { return key_pick_.has_value(); }

    // Every event of the window while open; a saved record when Save or Enter finished it.
    std::optional<db::ConnectionRecord> handle_event(const velm_ui::event::Event& e,
                                                     velm_ui::widget::EventCtx& ctx);
    // Builds the record from the fields and closes.
    db::ConnectionRecord save();

    void draw(velm_ui::widget::DrawCtx& ctx, const velm_ui::Rect& window);
    std::optional<velm_ui::a11y::AccessNode> accessibility() const;
    DialogSemanticOutcome semantic_request(std::string_view id,
                                           const velm_ui::a11y::SemanticRequest& req);

    velm_ui::widget::text_input::TextInput& input(std::size_t field) { return inputs_[field]; }
    const velm_ui::widget::text_input::TextInput& input(std::size_t field) const {
        return inputs_[field];
    }
    // The focused input, for the window's text-input and input-method answers.
    const velm_ui::widget::text_input::TextInput* focused_input() const;

    // Rectangles of the last frame.
    const velm_ui::Rect& panel_rect() const { return panel_; }
    const velm_ui::Rect& cancel_rect() const { return cancel_; }
    const velm_ui::Rect& save_rect() const { return save_; }
    const std::vector<std::pair<db::Engine, velm_ui::Rect>>& engine_rects() const {
        return engine_rects_;
    }
    const std::vector<std::pair<std::size_t, velm_ui::Rect>>& field_rects() const {
        return field_rects_;
    }
    const velm_ui::Rect& ssh_toggle_rect() const { return ssh_toggle_; }
    const velm_ui::Rect& ssh_key_choose_rect() const { return ssh_key_choose_; }
    const std::vector<std::pair<db::SshAuth, velm_ui::Rect>>& ssh_method_rects() const {
        return ssh_method_rects_;
    }
    const std::vector<std::pair<db::TlsMode, velm_ui::Rect>>& tls_mode_rects() const {
        return tls_mode_rects_;
    }
    // Panel height for an engine (needs the theme's gap and badge size), the SSH and TLS
    // sections' heights added.
    static double panel_height(db::Engine engine, double gap, double badge_size);
    double panel_height(double gap, double badge_size) const;

  private:
    bool in_engine(std::size_t field) const;
    void draw_field(velm_ui::widget::DrawCtx& ctx, std::size_t index, double x0, double x1,
                    double y, std::string_view label);
    // connection_dialog_ssh.cpp
    double ssh_section_height() const;
    void reset_ssh();
    void draw_ssh_section(velm_ui::widget::DrawCtx& ctx, double x0, double y);
    bool handle_ssh_press(velm_ui::Point p);
    bool handle_ssh_key(const velm_ui::event::KeyEvent& key);
    void save_ssh(db::ConnectionRecord& record) const;
    void ssh_accessibility(velm_ui::a11y::AccessNode& dialog) const;
    DialogSemanticOutcome ssh_semantic_request(std::string_view id,
                                               const velm_ui::a11y::SemanticRequest& req);
    // connection_dialog_tls.cpp
    double tls_section_height() const;
    void reset_tls();
    void draw_tls_section(velm_ui::widget::DrawCtx& ctx, double x0, double y);
    bool handle_tls_press(velm_ui::Point p);
    bool handle_tls_key(const velm_ui::event::KeyEvent& key);
    void save_tls(db::ConnectionRecord& record) const;
    void tls_accessibility(velm_ui::a11y::AccessNode& dialog) const;
    DialogSemanticOutcome tls_semantic_request(std::string_view id,
                                               const velm_ui::a11y::SemanticRequest& req);

    void tab_forward();
    std::optional<db::ConnectionRecord> handle_press(velm_ui::Point p,
                                                     const velm_ui::event::Event& e,
                                                     velm_ui::widget::EventCtx& ctx);

    std::array<velm_ui::widget::text_input::TextInput, k_dialog_fields> inputs_;
    bool open_ = false;
    db::Engine engine_ = db::Engine::Postgres;
    std::optional<std::size_t> focused_;
    std::vector<std::pair<db::Engine, velm_ui::Rect>> engine_rects_;
    std::vector<std::pair<std::size_t, velm_ui::Rect>> field_rects_;
    velm_ui::Point pointer_;
    velm_ui::Rect panel_;
    velm_ui::Rect cancel_;
    velm_ui::Rect save_;
    bool ssh_enabled_ = false;
    db::SshAuth ssh_auth_ = db::SshAuth::Agent;
    velm_ui::Rect ssh_toggle_;
    std::vector<std::pair<db::SshAuth, velm_ui::Rect>> ssh_method_rects_;
    db::TlsMode tls_mode_ = db::TlsMode::Prefer;
    std::vector<std::pair<db::TlsMode, velm_ui::Rect>> tls_mode_rects_;
    velm_ui::Rect ssh_key_choose_;
    std::optional<velm_ui::portal::PickReceiver> key_pick_;
};

}  // namespace db_client::app
