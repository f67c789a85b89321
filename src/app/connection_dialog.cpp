#include "app/connection_dialog.h"

#include <utility>

#include "engines/sql_text.h"
#include "engines/uuid.h"

namespace db_client::app {

namespace event = velm_ui::event;
namespace widget = velm_ui::widget;
using velm_ui::widget::text_input::TextInput;

namespace {

constexpr std::array<FieldInfo, k_dialog_fields> k_fields{{
    {"db_connection_name", "name", "Name", "Connection name"},
    {"db_connection_host", "host", "Host", "Host"},
    {"db_connection_port", "port", "Port", "Port"},
    {"db_connection_database", "database", "Database", "Database"},
    {"db_connection_user", "user", "User", "User"},
    {"db_connection_password", "password", "Password", "Password"},
    {"db_connection_file_path", "file-path", "SQLite file path", "SQLite file path"},
    {"db_connection_ssh_host", "ssh-host", "SSH host", "SSH host"},
    {"db_connection_ssh_port", "ssh-port", "SSH port", "SSH port"},
    {"db_connection_ssh_user", "ssh-user", "SSH user", "SSH user"},
    {"db_connection_ssh_key_file", "ssh-key-file", "Private key file", "SSH private key file"},
    {"db_connection_ssh_secret", "ssh-secret", "SSH password", "SSH password or key passphrase"},
    {"db_connection_tls_ca_file", "tls-ca-file", "CA file", "TLS CA file"},
    {"db_connection_tls_cert_file", "tls-cert-file", "Client certificate",
     "TLS client certificate file"},
    {"db_connection_tls_key_file", "tls-key-file", "Client key", "TLS client key file"},
}};

// The order here is the tab order. The name comes first in both lists, which lets select_engine()
// fall back to it for either engine.
constexpr std::array<std::size_t, 6> k_server_fields{
    k_field_name, k_field_host, k_field_port, k_field_database, k_field_user, k_field_password};
constexpr std::array<std::size_t, 2> k_sqlite_fields{k_field_name, k_field_file_path};

TextInput make_input(std::size_t field, std::string_view text) {
    const FieldInfo& info = k_fields[field];
    TextInput input = TextInput(text)
                          .with_id(std::string(info.widget_id))
                          .with_label(std::string(info.accessible_label));
    if (field == k_field_password || field == k_field_ssh_secret) {
        return std::move(input).with_secure(true);
    }
    return input;
}

}  // namespace

// No range check: the index must be below k_dialog_fields.
const FieldInfo& field_info(std::size_t field) {
    return k_fields[field];
}

// The spans point at constants with static lifetime, so callers may keep them.
std::span<const std::size_t> engine_fields(db::Engine engine) {
    switch (engine) {
        case db::Engine::Sqlite:
            return k_sqlite_fields;
        case db::Engine::Postgres:
        case db::Engine::Mysql:
            return k_server_fields;
    }
    return k_server_fields;
}

std::uint16_t default_port(db::Engine engine) {
    switch (engine) {
        case db::Engine::Sqlite:
            return 0;
        case db::Engine::Postgres:
            return 5432;
        case db::Engine::Mysql:
            return 3306;
    }
    return 0;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps the value far below the 32-bit limit, however long the
        // text. "65535" passes, while "65536" stops here at 6553 * 10 + 6. Zero and leading zeros
        // are accepted.
        if (value > 65535) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(value);
}

std::string connection_name(std::string_view typed) {
    const std::string_view trimmed = db::trim_unicode_space(typed);
    return trimmed.empty() ? std::string("Untitled") : std::string(trimmed);
}

ConnectionDialog::ConnectionDialog()
    : inputs_{make_input(0, ""),  make_input(1, "localhost"), make_input(2, "5432"),
              make_input(3, ""),  make_input(4, ""),          make_input(5, ""),
              make_input(6, ""),  make_input(7, ""),          make_input(8, "22"),
              make_input(9, ""),  make_input(10, ""),         make_input(11, ""),
              make_input(12, ""), make_input(13, ""),         make_input(14, "")} {}

void ConnectionDialog::open() {
    open_ = true;
    engine_ = db::Engine::Postgres;
    inputs_[k_field_name].set_text("New connection");
    inputs_[k_field_host].set_text("localhost");
    inputs_[k_field_port].set_text("5432");
    for (std::size_t f : {k_field_database, k_field_user, k_field_password, k_field_file_path}) {
        inputs_[f].set_text("");
    }
    reset_ssh();
    reset_tls();
    focus_field(k_field_name);
}

void ConnectionDialog::open_for(const db::ConnectionRecord& record) {
    open();
    select_engine(record.engine);
    inputs_[k_field_name].set_text(record.name);
    inputs_[k_field_host].set_text(record.host);
    inputs_[k_field_port].set_text(std::to_string(record.port));
    inputs_[k_field_database].set_text(record.database);
    inputs_[k_field_user].set_text(record.user);
    inputs_[k_field_file_path].set_text(record.file_path);
    focus_field(record.engine == db::Engine::Sqlite ? k_field_file_path : k_field_password);
}

void ConnectionDialog::close() {
    open_ = false;
    key_pick_.reset();  // the key file dialog goes with the panel
    focus_field(std::nullopt);
}

std::vector<std::size_t> ConnectionDialog::focus_order() const {
    const std::span<const std::size_t> fields = engine_fields(engine_);
    std::vector<std::size_t> out(fields.begin(), fields.end());
    if (engine_ != db::Engine::Sqlite) {
        for (std::size_t stop : ssh_focus_stops(ssh_enabled_, ssh_auth_)) {
            out.push_back(stop);
        }
        for (std::size_t stop : tls_focus_stops(tls_mode_)) {
            out.push_back(stop);
        }
    }
    return out;
}

bool ConnectionDialog::in_engine(std::size_t field) const {
    for (std::size_t f : focus_order()) {
        if (f == field) {
            return true;
        }
    }
    return false;
}

void ConnectionDialog::select_engine(db::Engine engine) {
    engine_ = engine;
    // Only an empty port is filled in. Text already there is kept, including the "5432" set by
    // open().
    if (engine != db::Engine::Sqlite && inputs_[k_field_port].is_empty()) {
        inputs_[k_field_port].set_text(std::to_string(default_port(engine)));
    }
    // A field hidden by the switch must not go on receiving keys.
    if (focused_ && !in_engine(*focused_)) {
        focus_field(k_field_name);
    }
}

void ConnectionDialog::focus_field(std::optional<std::size_t> field) {
    if (field && *field >= k_focus_stops) {
        field.reset();
    }
    focused_ = field;
    for (std::size_t i = 0; i < k_dialog_fields; ++i) {
        inputs_[i].set_focused(field == i);
    }
}

const TextInput* ConnectionDialog::focused_input() const {
    if (!open_ || !focused_ || *focused_ >= k_dialog_fields) {
        return nullptr;
    }
    return &inputs_[*focused_];
}

void ConnectionDialog::tab_forward() {
    const std::vector<std::size_t> list = focus_order();
    if (!focused_) {
        focus_field(list[0]);
        return;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] == *focused_) {
            focus_field(list[(i + 1) % list.size()]);
            return;
        }
    }
    // A field of the other engine, focused by a semantic request: the list's second field.
    focus_field(list[1 % list.size()]);
}

db::ConnectionRecord ConnectionDialog::save() {
    db::ConnectionRecord record;
    record.id = db::Uuid::random_v4();
    record.name = connection_name(inputs_[k_field_name].text());
    record.engine = engine_;
    record.host = inputs_[k_field_host].text();
    record.port = parse_port(inputs_[k_field_port].text()).value_or(default_port(engine_));
    record.database = inputs_[k_field_database].text();
    record.user = inputs_[k_field_user].text();
    record.password = inputs_[k_field_password].text();
    record.file_path = inputs_[k_field_file_path].text();
    save_ssh(record);
    save_tls(record);
    record.connected = false;
    record.is_sample = false;
    close();
    return record;
}

std::optional<db::ConnectionRecord> ConnectionDialog::handle_press(velm_ui::Point p,
                                                                   const event::Event& e,
                                                                   widget::EventCtx& ctx) {
    if (save_.contains(p)) {
        return save();
    }
    if (cancel_.contains(p)) {
        close();
        return std::nullopt;
    }
    for (const auto& [engine, rect] : engine_rects_) {
        if (rect.contains(p)) {
            select_engine(engine);
            return std::nullopt;
        }
    }
    if (handle_ssh_press(p) || handle_tls_press(p)) {
        return std::nullopt;
    }
    focus_field(std::nullopt);
    for (const auto& [field, rect] : field_rects_) {
        if (rect.contains(p)) {
            focus_field(field);
            inputs_[field].handle_event(e, ctx);
            return std::nullopt;
        }
    }
    if (!panel_.contains(p)) {
        close();
    }
    return std::nullopt;
}

std::optional<db::ConnectionRecord> ConnectionDialog::handle_event(const event::Event& e,
                                                                   widget::EventCtx& ctx) {
    if (const auto* move = event::as<event::PointerMove>(e)) {
        pointer_ = move->logical();
        for (std::size_t f : focus_order()) {
            if (f < k_dialog_fields) {
                inputs_[f].handle_event(e, ctx);
            }
        }
        return std::nullopt;
    }
    if (const auto* button = event::as<event::PointerButtonEvent>(e)) {
        pointer_ = button->logical();
        if (button->button == event::PointerButton::Primary && button->pressed) {
            return handle_press(pointer_, e, ctx);
        }
    } else if (const auto* key = event::as<event::KeyEvent>(e)) {
        if (!key->composing) {
            // The focused Choose… button takes Enter before Save does.
            if (handle_ssh_key(*key)) {
                return std::nullopt;
            }
            if (key->is(event::NamedKey::Enter)) {
                return save();
            }
            if (key->is(event::NamedKey::Tab)) {
                tab_forward();
                return std::nullopt;
            }
            if (key->is(event::NamedKey::Escape)) {
                close();
                return std::nullopt;
            }
            if (handle_tls_key(*key)) {
                return std::nullopt;
            }
        }
    }
    if (focused_ && *focused_ < k_dialog_fields) {
        inputs_[*focused_].handle_event(e, ctx);
    }
    return std::nullopt;
}

}  // namespace db_client::app
