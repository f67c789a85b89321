// The connection dialog's TLS section: prefer for a new profile, the mode by pointer, keyboard
// and semantic request, the file fields only while TLS is on, what the saved record carries, and
// its accessibility nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/connection_dialog.h"
#include "shell_test_frame.h"

namespace db_client::app {
namespace {

using test::Frame;
using test::named;
using test::press;
namespace a11y = velm_ui::a11y;
namespace event = velm_ui::event;

struct Fixture {
    Frame frame;
    ConnectionDialog dialog;

    Fixture() { dialog.open(); }
    void draw(double width = 1280, double height = 800) {
        frame.paint([&](velm_ui::widget::DrawCtx& ctx) {
            dialog.draw(ctx, {0, 0, width, height});
        });
    }
    std::optional<db::ConnectionRecord> send(const event::Event& e) {
        velm_ui::widget::EventCtx ctx = frame.event_ctx();
        return dialog.handle_event(e, ctx);
    }
    bool drawn(std::size_t field) const {
        for (const auto& [f, rect] : dialog.field_rects()) {
            if (f == field) {
                return true;
            }
        }
        return false;
    }
};

TEST(ConnectionDialogTls, ANewProfilePrefersTlsAndSaysSo) {
    Fixture f;
    EXPECT_EQ(f.dialog.tls_mode(), db::TlsMode::Prefer);
    const db::ConnectionRecord saved = f.dialog.save();
    EXPECT_EQ(saved.tls.mode, std::optional<db::TlsMode>(db::TlsMode::Prefer));
    EXPECT_TRUE(saved.tls.pinned_sha256.empty());
    // SQLite has no TLS: nothing in the record, no stop, no node.
    f.dialog.open();
    f.dialog.select_engine(db::Engine::Sqlite);
    f.draw();
    EXPECT_TRUE(f.dialog.tls_mode_rects().empty());
    EXPECT_EQ(f.dialog.focus_order(), (std::vector<std::size_t>{k_field_name, k_field_file_path}));
    const std::optional<a11y::AccessNode> sqlite = f.dialog.accessibility();
    for (const a11y::AccessNode& child : sqlite->children) {
        EXPECT_NE(child.label, "TLS mode");
    }
    EXPECT_FALSE(f.dialog.save().tls.mode.has_value());
}

TEST(ConnectionDialogTls, KeyboardPicksTheModeAndTheFilesComeAndGo) {
    Fixture f;
    f.draw();
    f.dialog.focus_field(k_focus_ssh_toggle);
    f.send(named(event::NamedKey::Tab));
    ASSERT_EQ(f.dialog.focused_field(), std::optional<std::size_t>(k_focus_tls_mode));
    f.send(named(event::NamedKey::Left));
    EXPECT_EQ(f.dialog.tls_mode(), db::TlsMode::Disable);
    f.draw();
    EXPECT_FALSE(f.drawn(k_field_tls_ca_file));
    // Off, the mode is the section's last stop: Tab goes round to the name.
    f.send(named(event::NamedKey::Tab));
    EXPECT_EQ(f.dialog.focused_field(), std::optional<std::size_t>(k_field_name));
    f.dialog.focus_field(k_focus_tls_mode);
    f.send(named(event::NamedKey::Left));
    EXPECT_EQ(f.dialog.tls_mode(), db::TlsMode::VerifyFull);
    f.send(named(event::NamedKey::Space));
    EXPECT_EQ(f.dialog.tls_mode(), db::TlsMode::Disable);
    for (int i = 0; i < 3; ++i) {
        f.send(named(event::NamedKey::Right));
    }
    EXPECT_EQ(f.dialog.tls_mode(), db::TlsMode::VerifyCa);
    f.draw();
    EXPECT_TRUE(f.drawn(k_field_tls_ca_file) && f.drawn(k_field_tls_cert_file) &&
                f.drawn(k_field_tls_key_file));
    f.send(named(event::NamedKey::Tab));
    EXPECT_EQ(f.dialog.focused_field(), std::optional<std::size_t>(k_field_tls_ca_file));
    f.dialog.input(k_field_tls_ca_file).set_text("/etc/db/ca.crt");
    f.dialog.input(k_field_tls_cert_file).set_text("/home/ana/client.crt");
    f.dialog.input(k_field_tls_key_file).set_text("/home/ana/client.key");
    const std::optional<db::ConnectionRecord> saved = f.send(named(event::NamedKey::Enter));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->tls.mode, std::optional<db::TlsMode>(db::TlsMode::VerifyCa));
    EXPECT_EQ(saved->tls.ca_file, "/etc/db/ca.crt");
    EXPECT_EQ(saved->tls.cert_file, "/home/ana/client.crt");
    EXPECT_EQ(saved->tls.key_file, "/home/ana/client.key");

    // Files typed before TLS was turned off are not saved; reopened, everything is reset.
    f.dialog.open();
    EXPECT_EQ(f.dialog.input(k_field_tls_ca_file).text(), "");
    f.dialog.input(k_field_tls_ca_file).set_text("/etc/db/ca.crt");
    f.dialog.select_tls_mode(db::TlsMode::Disable);
    const db::ConnectionRecord off = f.dialog.save();
    EXPECT_EQ(off.tls.mode, std::optional<db::TlsMode>(db::TlsMode::Disable));
    EXPECT_TRUE(off.tls.ca_file.empty());
}

TEST(ConnectionDialogTls, PressesSemanticRequestsAndNodes) {
    Fixture f;
    f.dialog.set_ssh_enabled(true);
    f.dialog.select_ssh_auth(db::SshAuth::KeyFile);
    // The tallest dialog still fits a window of 800 logical pixels, narrow ones too.
    f.draw(819, 800);
    EXPECT_GE(f.dialog.panel_rect().y0, 0);
    EXPECT_LE(f.dialog.panel_rect().y1, 800);
    ASSERT_EQ(f.dialog.tls_mode_rects().size(), 5u);
    const velm_ui::Rect require = f.dialog.tls_mode_rects()[2].second;
    // Below the tunnel's last row, above the buttons.
    for (const auto& [field, rect] : f.dialog.field_rects()) {
        if (field == k_field_ssh_key_file) {
            EXPECT_GT(require.y0, rect.y1);
        }
    }
    // The mode row ends 12 below its segments, then the files and their note.
    EXPECT_LT(f.dialog.tls_mode_rects()[0].second.y1 + 12 + 56 + 22, f.dialog.save_rect().y0);
    EXPECT_LT(f.dialog.tls_mode_rects().back().second.x1, f.dialog.panel_rect().x1);
    f.send(press(require.center()));
    EXPECT_EQ(f.dialog.tls_mode(), db::TlsMode::Require);
    EXPECT_EQ(f.dialog.focused_field(), std::optional<std::size_t>(k_focus_tls_mode));

    EXPECT_TRUE(
        f.dialog.semantic_request("db.modal.tls-mode:verify-full", {a11y::SemanticKind::Press, ""})
            .taken);
    EXPECT_EQ(f.dialog.tls_mode(), db::TlsMode::VerifyFull);
    EXPECT_FALSE(
        f.dialog.semantic_request("db.modal.tls-mode:allow", {a11y::SemanticKind::Press, ""})
            .taken);
    EXPECT_TRUE(f.dialog
                    .semantic_request("db.modal.field:tls-key-file",
                                      {a11y::SemanticKind::SetValue, "/k/client.key"})
                    .taken);
    EXPECT_EQ(f.dialog.focused_field(), std::optional<std::size_t>(k_field_tls_key_file));
    f.draw(819, 800);

    const std::optional<a11y::AccessNode> node = f.dialog.accessibility();
    ASSERT_TRUE(node);
    const a11y::AccessNode* modes = nullptr;
    const a11y::AccessNode* key = nullptr;
    for (const a11y::AccessNode& child : node->children) {
        if (child.label == "TLS mode") {
            modes = &child;
        }
        if (child.id == "db.modal.field:tls-key-file") {
            key = &child;
        }
    }
    ASSERT_TRUE(modes && key);
    ASSERT_EQ(modes->children.size(), 5u);
    EXPECT_EQ(modes->children[4].id.value_or(""), "db.modal.tls-mode:verify-full");
    EXPECT_TRUE(modes->children[4].states.checked.value_or(false));
    EXPECT_FALSE(modes->children[1].states.checked.value_or(true));
    EXPECT_TRUE(modes->children[4].bounds && !modes->children[4].bounds->is_empty());
    EXPECT_EQ(key->value.value_or(""), "/k/client.key");
    EXPECT_TRUE(key->states.focused);
    EXPECT_NE(key->description.value_or("").find("no file picker"), std::string::npos);

    // Disabled, the file nodes go.
    f.dialog.semantic_request("db.modal.tls-mode:disable", {a11y::SemanticKind::Default, ""});
    const std::optional<a11y::AccessNode> off = f.dialog.accessibility();
    for (const a11y::AccessNode& child : off->children) {
        EXPECT_FALSE(child.id.value_or("").starts_with("db.modal.field:tls-"));
    }
}

}  // namespace
}  // namespace db_client::app
