// The connection dialog's SSH tunnel section: the toggle and method by pointer, keyboard and
// semantic request, the focus order each method gives, what the saved record carries, and an
// accessibility subtree that never holds the SSH secret; and the unknown host key question.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/connection_dialog.h"
#include "app/trust_prompt.h"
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
    void draw() {
        frame.paint([&](velm_ui::widget::DrawCtx& ctx) { dialog.draw(ctx, {0, 0, 1280, 800}); });
    }
    std::optional<db::ConnectionRecord> send(const event::Event& e) {
        velm_ui::widget::EventCtx ctx = frame.event_ctx();
        return dialog.handle_event(e, ctx);
    }
};

TEST(ConnectionDialogSsh, EachMethodShowsItsFieldsInFocusOrder) {
    struct Case {
        bool enabled;
        db::SshAuth auth;
        std::vector<std::size_t> stops;
    };
    const Case cases[] = {
        {false, db::SshAuth::Password, {k_focus_ssh_toggle}},
        {true,
         db::SshAuth::Agent,
         {k_focus_ssh_toggle, k_field_ssh_host, k_field_ssh_port, k_field_ssh_user,
          k_focus_ssh_method}},
        {true,
         db::SshAuth::KeyFile,
         {k_focus_ssh_toggle, k_field_ssh_host, k_field_ssh_port, k_field_ssh_user,
          k_focus_ssh_method, k_field_ssh_key_file, k_focus_ssh_key_choose, k_field_ssh_secret}},
        {true,
         db::SshAuth::Password,
         {k_focus_ssh_toggle, k_field_ssh_host, k_field_ssh_port, k_field_ssh_user,
          k_focus_ssh_method, k_field_ssh_secret}},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.dialog.set_ssh_enabled(c.enabled);
        f.dialog.select_ssh_auth(c.auth);
        std::vector<std::size_t> want{k_field_name,     k_field_host, k_field_port,
                                      k_field_database, k_field_user, k_field_password};
        want.insert(want.end(), c.stops.begin(), c.stops.end());
        for (std::size_t stop : tls_focus_stops(db::TlsMode::Prefer)) {
            want.push_back(stop);
        }
        EXPECT_EQ(f.dialog.focus_order(), want) << int(c.auth);
        f.draw();
        // Every text field in the order is drawn, and nothing else of the section.
        std::vector<std::size_t> drawn;
        for (const auto& [field, rect] : f.dialog.field_rects()) {
            drawn.push_back(field);
        }
        std::vector<std::size_t> want_drawn;
        for (std::size_t stop : want) {
            if (stop < k_dialog_fields) {
                want_drawn.push_back(stop);
            }
        }
        EXPECT_EQ(drawn, want_drawn) << int(c.auth);
    }
    // SQLite has no tunnel.
    Fixture f;
    f.dialog.set_ssh_enabled(true);
    f.dialog.select_engine(db::Engine::Sqlite);
    EXPECT_EQ(f.dialog.focus_order(), (std::vector<std::size_t>{k_field_name, k_field_file_path}));
    EXPECT_FALSE(f.dialog.save().ssh.enabled);
}

TEST(ConnectionDialogSsh, KeyboardAloneTurnsItOnPicksTheMethodAndSaves) {
    Fixture f;
    f.draw();
    f.dialog.focus_field(k_field_password);
    f.send(named(event::NamedKey::Tab));
    ASSERT_EQ(f.dialog.focused_field(), std::optional<std::size_t>(k_focus_ssh_toggle));
    f.send(named(event::NamedKey::Space));
    EXPECT_TRUE(f.dialog.ssh_enabled());
    f.send(named(event::NamedKey::Tab));
    EXPECT_EQ(f.dialog.focused_field(), std::optional<std::size_t>(k_field_ssh_host));
    f.dialog.input(k_field_ssh_host).set_text("  bastion.example  ");
    f.dialog.input(k_field_ssh_port).set_text("2222");
    f.dialog.input(k_field_ssh_user).set_text("ops");
    for (int i = 0; i < 3; ++i) {
        f.send(named(event::NamedKey::Tab));
    }
    ASSERT_EQ(f.dialog.focused_field(), std::optional<std::size_t>(k_focus_ssh_method));
    f.send(named(event::NamedKey::Right));
    EXPECT_EQ(f.dialog.ssh_auth(), db::SshAuth::KeyFile);
    f.send(named(event::NamedKey::Right));
    f.send(named(event::NamedKey::Right));
    f.send(named(event::NamedKey::Left));
    EXPECT_EQ(f.dialog.ssh_auth(), db::SshAuth::Password);
    f.send(named(event::NamedKey::Left));
    EXPECT_EQ(f.dialog.ssh_auth(), db::SshAuth::KeyFile);
    f.send(named(event::NamedKey::Tab));
    EXPECT_EQ(f.dialog.focused_field(), std::optional<std::size_t>(k_field_ssh_key_file));
    f.dialog.input(k_field_ssh_key_file).set_text("/home/ops/.ssh/id_ed25519");
    f.send(named(event::NamedKey::Tab));
    EXPECT_EQ(f.dialog.focused_field(), std::optional<std::size_t>(k_focus_ssh_key_choose));
    f.send(named(event::NamedKey::Tab));
    f.dialog.input(k_field_ssh_secret).set_text("phrase");
    const std::optional<db::ConnectionRecord> saved = f.send(named(event::NamedKey::Enter));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->ssh.enabled);
    EXPECT_EQ(saved->ssh.host, "bastion.example");
    EXPECT_EQ(saved->ssh.port, 2222);
    EXPECT_EQ(saved->ssh.user, "ops");
    EXPECT_EQ(saved->ssh.auth, db::SshAuth::KeyFile);
    EXPECT_EQ(saved->ssh.key_file, "/home/ops/.ssh/id_ed25519");
    EXPECT_EQ(saved->ssh.secret, "phrase");

    // Reopened, the section is off again and forgets everything typed.
    f.dialog.open();
    EXPECT_FALSE(f.dialog.ssh_enabled());
    EXPECT_EQ(f.dialog.ssh_auth(), db::SshAuth::Agent);
    EXPECT_EQ(f.dialog.input(k_field_ssh_secret).text(), "");
    EXPECT_EQ(f.dialog.input(k_field_ssh_port).text(), "22");
}

// Choose… by Space, Enter, a press and a semantic press: each opens one open-file dialog, whose
// file fills the key file field; a cancel keeps what was typed, and an answer arriving after the
// panel closed fills nothing.
TEST(ConnectionDialogSsh, ChooseFillsTheKeyFileFromTheOpenDialog) {
    namespace portal = velm_ui::portal;
    const auto answered = [](Fixture& f) {
        for (int i = 0; i < 2000 && f.dialog.key_file_dialog_open(); ++i) {
            if (f.dialog.poll_key_file()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    const auto open_key_file = [](Fixture& f) {
        f.dialog.set_ssh_enabled(true);
        f.dialog.select_ssh_auth(db::SshAuth::KeyFile);
        f.draw();
        ASSERT_FALSE(f.dialog.ssh_key_choose_rect().is_empty());
    };
    const std::function<void(Fixture&)> ways[] = {
        [](Fixture& f) {
            f.dialog.focus_field(k_focus_ssh_key_choose);
            f.send(named(event::NamedKey::Space));
        },
        [](Fixture& f) {
            f.dialog.focus_field(k_focus_ssh_key_choose);
            EXPECT_FALSE(f.send(named(event::NamedKey::Enter)));  // not Save
            EXPECT_TRUE(f.dialog.is_open());
        },
        [](Fixture& f) { f.send(press(f.dialog.ssh_key_choose_rect().center())); },
        [](Fixture& f) {
            a11y::SemanticRequest req;
            req.kind = a11y::SemanticKind::Press;
            EXPECT_TRUE(f.dialog.semantic_request("db.modal.ssh-key-choose", req).taken);
        },
    };
    portal::clear_scripted_answers();
    for (const auto& way : ways) {
        Fixture f;
        open_key_file(f);
        f.dialog.input(k_field_ssh_key_file).set_text("typed");
        portal::push_scripted_answer(portal::PickAnswer::path("/home/ops/.ssh/id_rsa"),
                                     portal::PickMode::Open);
        way(f);
        ASSERT_TRUE(f.dialog.key_file_dialog_open());
        way(f);  // a second request while one is open opens nothing more
        ASSERT_TRUE(answered(f));
        EXPECT_FALSE(f.dialog.key_file_dialog_open());
        EXPECT_EQ(f.dialog.input(k_field_ssh_key_file).text(), "/home/ops/.ssh/id_rsa");
        EXPECT_EQ(f.dialog.focused_field(), std::optional<std::size_t>(k_field_ssh_key_file));
    }
    {
        Fixture f;
        open_key_file(f);
        f.dialog.input(k_field_ssh_key_file).set_text("typed");
        portal::push_scripted_answer(portal::PickAnswer::cancelled(), portal::PickMode::Open);
        f.dialog.choose_key_file();
        answered(f);
        EXPECT_EQ(f.dialog.input(k_field_ssh_key_file).text(), "typed");
    }
    {
        Fixture f;
        open_key_file(f);
        portal::push_scripted_answer(portal::PickAnswer::path("/late"), portal::PickMode::Open);
        f.dialog.choose_key_file();
        f.send(named(event::NamedKey::Escape));
        EXPECT_FALSE(f.dialog.is_open());
        EXPECT_FALSE(f.dialog.key_file_dialog_open());
        EXPECT_NE(f.dialog.input(k_field_ssh_key_file).text(), "/late");
    }
    // The button is in the accessibility tree beside the field, only for the key file method.
    Fixture f;
    open_key_file(f);
    const auto tree = f.dialog.accessibility();
    ASSERT_TRUE(tree);
    bool found = false;
    for (const a11y::AccessNode& node : tree->children) {
        if (node.id == "db.modal.ssh-key-choose") {
            found = true;
            EXPECT_EQ(node.role, a11y::Role::Button);
            EXPECT_TRUE(node.states.focusable);
            EXPECT_EQ(node.bounds, f.dialog.ssh_key_choose_rect());
        }
    }
    EXPECT_TRUE(found);
    f.dialog.select_ssh_auth(db::SshAuth::Password);
    f.draw();
    EXPECT_TRUE(f.dialog.ssh_key_choose_rect().is_empty());
}

TEST(ConnectionDialogSsh, PressesAndSemanticRequestsAndASecretThatNeverShows) {
    Fixture f;
    f.draw();
    ASSERT_FALSE(f.dialog.ssh_toggle_rect().is_empty());
    const double closed_height = f.dialog.panel_rect().height();
    f.send(press(f.dialog.ssh_toggle_rect().center()));
    EXPECT_TRUE(f.dialog.ssh_enabled());
    f.draw();
    EXPECT_DOUBLE_EQ(f.dialog.panel_rect().height(), closed_height + 3 * 56);
    ASSERT_EQ(f.dialog.ssh_method_rects().size(), 3u);
    f.send(press(f.dialog.ssh_method_rects()[2].second.center()));
    EXPECT_EQ(f.dialog.ssh_auth(), db::SshAuth::Password);
    f.dialog.input(k_field_ssh_secret).set_text("ssh-hunter2");
    // A method change drops the secret typed for the previous one.
    EXPECT_TRUE(
        f.dialog.semantic_request("db.modal.ssh-auth:key_file", {a11y::SemanticKind::Press, ""})
            .taken);
    EXPECT_EQ(f.dialog.input(k_field_ssh_secret).text(), "");
    EXPECT_TRUE(
        f.dialog.semantic_request("db.modal.ssh-auth:password", {a11y::SemanticKind::Press, ""})
            .taken);
    EXPECT_FALSE(
        f.dialog.semantic_request("db.modal.ssh-auth:telnet", {a11y::SemanticKind::Press, ""})
            .taken);
    EXPECT_TRUE(f.dialog
                    .semantic_request("db.modal.field:ssh-secret",
                                      {a11y::SemanticKind::SetValue, "ssh-hunter2"})
                    .taken);
    f.draw();

    const std::optional<a11y::AccessNode> node = f.dialog.accessibility();
    ASSERT_TRUE(node);
    std::vector<std::string> ids;
    const a11y::AccessNode* secret = nullptr;
    const a11y::AccessNode* toggle = nullptr;
    for (const a11y::AccessNode& child : node->children) {
        ids.push_back(child.id.value_or(child.label));
        if (child.id == "db.modal.field:ssh-secret") {
            secret = &child;
        }
        if (child.id == "db.modal.ssh") {
            toggle = &child;
        }
    }
    // The TLS section (four nodes at prefer) and the buttons follow the tunnel's.
    const std::vector<std::string> tail(ids.end() - 12, ids.end() - 6);
    EXPECT_EQ(tail, (std::vector<std::string>{"db.modal.ssh", "db.modal.field:ssh-host",
                                              "db.modal.field:ssh-port", "db.modal.field:ssh-user",
                                              "SSH authentication", "db.modal.field:ssh-secret"}));
    ASSERT_TRUE(secret && toggle);
    EXPECT_EQ(toggle->role, a11y::Role::CheckBox);
    EXPECT_EQ(toggle->states.checked, std::optional<bool>(true));
    EXPECT_TRUE(secret->states.protected_);
    EXPECT_FALSE(secret->value.has_value());
    EXPECT_TRUE(secret->bounds && !secret->bounds->is_empty());

    EXPECT_TRUE(f.dialog.semantic_request("db.modal.ssh", {a11y::SemanticKind::Toggle, ""}).taken);
    EXPECT_FALSE(f.dialog.ssh_enabled());
    EXPECT_FALSE(f.dialog.save().ssh.enabled);
}

// One prompt for both kinds of server identity: inside narrow windows too, Cancel first, every
// way of answering, and what assistive technology reads.
TEST(TrustPrompt, CancelComesFirstAndEveryWayAnswers) {
    const TrustQuestion questions[] = {
        host_key_question_for({"bastion:2222", "ED25519", "SHA256:abcDEF"}),
        certificate_question_for({"db.internal:5432",
                                  "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:"
                                  "23:45:67:89:AB:CD:EF:01:23:45:67:89",
                                  "CN=db.internal", "2027-01-03 05:00 UTC",
                                  "2028-01-03 05:00 UTC"}),
    };
    const char* must_say[][2] = {{"SHA256:abcDEF", "ED25519"}, {"CN=db.internal", "2028-01-03"}};
    for (std::size_t i = 0; i < std::size(questions); ++i) {
        const TrustQuestion& q = questions[i];
        SCOPED_TRACE(q.id);
        Frame frame;
        TrustPrompt prompt;
        for (const velm_ui::Rect window :
             {velm_ui::Rect{0, 0, 1280, 800}, velm_ui::Rect{0, 0, 400, 800}}) {
            frame.paint([&](velm_ui::widget::DrawCtx& ctx) { prompt.draw(ctx, window, q, {}); });
            // Inside the window, narrow ones too, with the buttons on the panel.
            EXPECT_GE(prompt.panel_rect().x0, window.x0);
            EXPECT_LE(prompt.panel_rect().x1, window.x1);
            EXPECT_GE(prompt.cancel_rect().x0, prompt.panel_rect().x0);
            EXPECT_EQ(prompt.press(prompt.cancel_rect().center()), TrustChoice::Cancel);
            EXPECT_EQ(prompt.press(prompt.accept_rect().center()), TrustChoice::Accept);
            EXPECT_EQ(prompt.press(prompt.panel_rect().center()), TrustChoice::None);
        }
        // Enter alone never trusts a server; Tab moves to Accept, Escape always cancels.
        EXPECT_EQ(prompt.key(named(event::NamedKey::Enter)), TrustChoice::Cancel);
        EXPECT_EQ(prompt.key(named(event::NamedKey::Tab)), TrustChoice::None);
        EXPECT_EQ(prompt.key(named(event::NamedKey::Enter)), TrustChoice::Accept);
        EXPECT_EQ(prompt.key(named(event::NamedKey::Escape)), TrustChoice::Cancel);
        const a11y::AccessNode node = prompt.accessibility(q);
        EXPECT_EQ(node.role, a11y::Role::Dialog);
        EXPECT_EQ(node.id.value_or(""), q.id);
        for (const char* text : must_say[i]) {
            EXPECT_NE(node.description.value_or("").find(text), std::string::npos) << text;
        }
        ASSERT_EQ(node.children.size(), 3u);
        EXPECT_EQ(node.children[2].id.value_or(""), q.id + ".accept");
        EXPECT_TRUE(node.children[2].states.focused);
        prompt.reset();
        EXPECT_TRUE(prompt.accessibility(q).children[1].states.focused);
        EXPECT_EQ(prompt.semantic_request(q, q.id + ".accept", {a11y::SemanticKind::Press, ""}),
                  TrustChoice::Accept);
        EXPECT_EQ(prompt.semantic_request(q, q.id + ".accept", {a11y::SemanticKind::Focus, ""}),
                  TrustChoice::None);
        EXPECT_EQ(prompt.semantic_request(q, "db.ssh-host-key.cancel-not",
                                          {a11y::SemanticKind::Press, ""}),
                  TrustChoice::None);
    }
}

}  // namespace
}  // namespace db_client::app
