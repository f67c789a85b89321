// The connection dialog: what it saves (port and name rules), focus order and Tab wrapping,
// engine switching, pointer and key handling against the drawn frame, its accessibility
// subtree (never the password) and its semantic requests.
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
using test::text_key;
namespace a11y = velm_ui::a11y;
namespace event = velm_ui::event;
using velm_ui::Rect;

// Exercises ConnectionDialog both by direct calls and through a test frame that paints it and
// feeds it events. Fixture joins the two: draw lays the dialog out, and send passes an event on
// and returns a record when that event saved one. Pointer tests depend on the last draw, because
// presses are aimed at the rectangles it left behind; after an engine switch or a reopening the
// dialog is drawn again before they are used. Saving and closing both end the dialog's session, so
// a test that goes on afterwards opens it again.
struct Fixture {
    Frame frame;
    ConnectionDialog dialog;

    Fixture() { dialog.open(); }
    void draw() {
        // The geometry test computes its centred panel from this same 1280 by 800 area, so the two
        // must change together.
        frame.paint([&](velm_ui::widget::DrawCtx& ctx) { dialog.draw(ctx, {0, 0, 1280, 800}); });
    }
    std::optional<db::ConnectionRecord> send(const event::Event& e) {
        velm_ui::widget::EventCtx ctx = frame.event_ctx();
        return dialog.handle_event(e, ctx);
    }
    // Knows only the fields of the last draw. A field that was not drawn gives an empty rectangle,
    // so a comparison fails instead of reading past the list.
    Rect field_rect(std::size_t field) const {
        for (const auto& [f, r] : dialog.field_rects()) {
            if (f == field) {
                return r;
            }
        }
        return {};
    }
};

TEST(ConnectionDialog, PortRules) {
    struct Case {
        std::string text;
        db::Engine engine;
        std::uint16_t want;
    };
    // A port is accepted as at most one leading plus sign followed by digits, with a value up to
    // 65535. Anything else falls back to the engine's default: 5432, 3306, or 0 for SQLite. So
    // "65535" is kept, "65536" becomes 3306 for MySQL, and "00080" is 80. A typed "0" is a valid
    // number and isn't replaced by the default.
    const Case cases[] = {
        {"99999", db::Engine::Postgres, 5432},
        {"-1", db::Engine::Postgres, 5432},
        {"12a", db::Engine::Postgres, 5432},
        {"", db::Engine::Postgres, 5432},
        {"99999", db::Engine::Mysql, 3306},
        {"", db::Engine::Mysql, 3306},
        {"-1", db::Engine::Sqlite, 0},
        {"", db::Engine::Sqlite, 0},
        {"+5433", db::Engine::Postgres, 5433},
        {"0", db::Engine::Postgres, 0},
        {"+", db::Engine::Mysql, 3306},
        {"-", db::Engine::Mysql, 3306},
        {"65535", db::Engine::Mysql, 65535},
        {"65536", db::Engine::Mysql, 3306},
        {"00080", db::Engine::Postgres, 80},
        {" 80", db::Engine::Postgres, 5432},
        {"++80", db::Engine::Postgres, 5432},
        {"1e3", db::Engine::Postgres, 5432},
        {"99999999999999999999", db::Engine::Postgres, 5432},
    };
    for (const Case& c : cases) {
        ConnectionDialog dialog;
        dialog.open();
        // The engine is chosen before the port is typed, because switching fills an empty port. In
        // the other order the "" cases would no longer be empty when save reads them.
        dialog.select_engine(c.engine);
        dialog.input(k_field_port).set_text(c.text);
        EXPECT_EQ(dialog.save().port, c.want) << "'" << c.text << "' " << int(c.engine);
    }
}

TEST(ConnectionDialog, NameIsTrimmedOrUntitled) {
    struct Case {
        std::string typed;
        std::string want;
    };
    // Trimming covers Unicode blanks too: the third case holds a tab, an ideographic space and a
    // no-break space, and counts as empty. Blanks inside a name stay, as in "Sales db".
    const Case cases[] = {
        {"", "Untitled"},
        {"   ", "Untitled"},
        {"\t\u3000\u00a0", "Untitled"},
        {"  Sales db ", "Sales db"},
        {"New connection", "New connection"},
    };
    for (const Case& c : cases) {
        ConnectionDialog dialog;
        dialog.open();
        dialog.input(k_field_name).set_text(c.typed);
        EXPECT_EQ(dialog.save().name, c.want);
    }
}

TEST(ConnectionDialog, SaveBuildsAFreshRecordAndCloses) {
    ConnectionDialog dialog;
    dialog.open();
    dialog.input(k_field_host).set_text(" db.example ");
    dialog.input(k_field_database).set_text("sales");
    dialog.input(k_field_user).set_text("ann");
    dialog.input(k_field_password).set_text("s3cret");
    // PostgreSQL doesn't show this field, yet its text goes into the record all the same.
    dialog.input(k_field_file_path).set_text("/tmp/kept-while-hidden.db");
    const db::ConnectionRecord first = dialog.save();
    EXPECT_FALSE(dialog.is_open());
    // Closing also drops the focus, so no field keeps receiving keys.
    EXPECT_FALSE(dialog.focused_field().has_value());
    EXPECT_EQ(first.engine, db::Engine::Postgres);
    EXPECT_EQ(first.host, " db.example ");  // as typed
    EXPECT_EQ(first.port, 5432);
    EXPECT_EQ(first.database, "sales");
    EXPECT_EQ(first.user, "ann");
    EXPECT_EQ(first.password, "s3cret");
    EXPECT_EQ(first.file_path, "/tmp/kept-while-hidden.db");
    EXPECT_FALSE(first.connected);
    EXPECT_FALSE(first.is_sample);
    dialog.open();
    const db::ConnectionRecord second = dialog.save();
    // Each save makes a new id, so saving twice adds a second connection rather than overwriting
    // the first.
    EXPECT_NE(first.id, second.id);
    // Reopening clears the password; the one typed for the first record must not carry over into
    // the second.
    EXPECT_EQ(second.password, "");
}

TEST(ConnectionDialog, OpenResetsEverything) {
    ConnectionDialog dialog;
    dialog.open();
    dialog.select_engine(db::Engine::Mysql);
    for (std::size_t f = 0; f < k_dialog_fields; ++f) {
        dialog.input(f).set_text("abandoned");
    }
    dialog.close();
    dialog.open();
    EXPECT_TRUE(dialog.is_open());
    EXPECT_EQ(dialog.engine(), db::Engine::Postgres);
    EXPECT_EQ(dialog.focused_field(), std::optional<std::size_t>(k_field_name));
    const std::string want[k_dialog_fields] = {
        "New connection", "localhost", "5432", "", "", "", "", "", "22"};
    for (std::size_t f = 0; f < k_dialog_fields; ++f) {
        EXPECT_EQ(dialog.input(f).text(), want[f]) << f;
        EXPECT_EQ(dialog.input(f).focused(), f == k_field_name) << f;
    }
}

TEST(ConnectionDialog, EngineSwitchFillsOnlyAnEmptyPortAndKeepsValidFocus) {
    struct Case {
        std::string port;
        std::size_t focus;
        db::Engine to;
        std::string want_port;
        std::size_t want_focus;
    };
    // A port that is already filled stays, even if it is the old engine's default: "5432" survives
    // the switch to MySQL. An empty one takes the new default, except for SQLite, which has none
    // to fill in. Focus stays if the new engine has the field; host and password are missing from
    // SQLite, so there it moves to the name.
    const Case cases[] = {
        {"5432", k_field_host, db::Engine::Mysql, "5432", k_field_host},
        {"", k_field_host, db::Engine::Mysql, "3306", k_field_host},
        {"", k_field_name, db::Engine::Postgres, "5432", k_field_name},
        {"", k_field_name, db::Engine::Sqlite, "", k_field_name},
        {"", k_field_host, db::Engine::Sqlite, "", k_field_name},
        {"9", k_field_password, db::Engine::Sqlite, "9", k_field_name},
    };
    for (const Case& c : cases) {
        ConnectionDialog dialog;
        dialog.open();
        dialog.input(k_field_port).set_text(c.port);
        dialog.focus_field(c.focus);
        dialog.select_engine(c.to);
        EXPECT_EQ(dialog.input(k_field_port).text(), c.want_port);
        EXPECT_EQ(dialog.focused_field(), std::optional<std::size_t>(c.want_focus));
    }
}

TEST(ConnectionDialog, TabCyclesTheEnginesFieldsForward) {
    struct Case {
        db::Engine engine;
        std::optional<std::size_t> start;
        event::Modifiers modifiers;
        std::vector<std::size_t> focus_after_each_tab;
    };
    const event::Modifiers none{};
    const event::Modifiers shift{.shift = true};
    const Case cases[] = {
        {db::Engine::Postgres,
         k_field_name,
         none,
         {1, 2, 3, 4, 5, k_focus_ssh_toggle, k_focus_tls_mode, k_field_tls_ca_file,
          k_field_tls_cert_file, k_field_tls_key_file, 0, 1}},
        {db::Engine::Mysql, k_field_password, shift, {k_focus_ssh_toggle, k_focus_tls_mode}},
        {db::Engine::Sqlite, k_field_name, none, {6, 0, 6}},
        {db::Engine::Postgres, std::nullopt, none, {0, 1}},
        {db::Engine::Sqlite, std::nullopt, none, {0, 6}},
        // A field of the other engine (focused by a semantic request): the list's second.
        {db::Engine::Postgres, k_field_file_path, none, {1, 2}},
        {db::Engine::Sqlite, k_field_port, none, {6, 0}},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.dialog.select_engine(c.engine);
        f.dialog.focus_field(c.start);
        std::vector<std::size_t> seen;
        for (std::size_t i = 0; i < c.focus_after_each_tab.size(); ++i) {
            EXPECT_FALSE(f.send(named(event::NamedKey::Tab, c.modifiers)).has_value());
            seen.push_back(f.dialog.focused_field().value_or(99));
        }
        EXPECT_EQ(seen, c.focus_after_each_tab) << int(c.engine);
    }
}

TEST(ConnectionDialog, KeysTypeIntoTheFocusedFieldEnterSavesEscapeCloses) {
    Fixture f;
    f.draw();
    // Opening fills in "New connection"; it is emptied so that the typed letters make up the whole
    // name.
    f.dialog.input(k_field_name).set_text("");
    for (const char* s : {"S", "a", "l", "e", "s"}) {
        f.send(text_key(s));
    }
    EXPECT_EQ(f.dialog.input(k_field_name).text(), "Sales");
    // Enter saves from within a text field, and the record comes back as the result of the event
    // itself.
    const std::optional<db::ConnectionRecord> saved = f.send(named(event::NamedKey::Enter));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->name, "Sales");
    EXPECT_FALSE(f.dialog.is_open());

    f.dialog.open();
    EXPECT_FALSE(f.send(named(event::NamedKey::Escape)).has_value());
    EXPECT_FALSE(f.dialog.is_open());
    EXPECT_FALSE(f.dialog.focused_field().has_value());

    // A composing key belongs to the input method, even Enter.
    f.dialog.open();
    event::KeyEvent composing = named(event::NamedKey::Enter);
    // With this flag set, the same key that saved above must neither save nor close, or confirming
    // a composed word would end the dialog.
    composing.composing = true;
    EXPECT_FALSE(f.send(composing).has_value());
    EXPECT_TRUE(f.dialog.is_open());
}

TEST(ConnectionDialog, PressesHitTheDrawnFrame) {
    Fixture f;
    f.draw();
    // Panel centred: 460 wide, 328 + gap + gap + 32 + badge high for PostgreSQL, the SSH
    // tunnel's toggle row and its margins, 76, and the TLS section at prefer (mode, files and
    // their note), 134.
    const velm_ui::theme::Theme& t = f.frame.theme();
    const double h = 328 + t.gap + t.gap + 32 + t.badge_size + 76 + 134;
    const double x0 = (1280 - 460) / 2.0;
    const double y0 = (800 - h) / 2;
    EXPECT_EQ(f.dialog.panel_rect(), (Rect{x0, y0, x0 + 460, y0 + h}));
    EXPECT_EQ(f.dialog.save_rect(), (Rect{x0 + 360, y0 + h - 48, x0 + 436, y0 + h - 16}));
    EXPECT_EQ(f.dialog.cancel_rect(), (Rect{x0 + 260, y0 + h - 48, x0 + 350, y0 + h - 16}));
    EXPECT_EQ(f.field_rect(k_field_name), (Rect{x0 + 24, y0 + 120, x0 + 436, y0 + 148}));
    EXPECT_EQ(f.field_rect(k_field_host), (Rect{x0 + 24, y0 + 176, x0 + 304.16, y0 + 204}));
    EXPECT_EQ(f.field_rect(k_field_port), (Rect{x0 + 316.16, y0 + 176, x0 + 436, y0 + 204}));
    EXPECT_EQ(f.field_rect(k_field_password), (Rect{x0 + 316.16, y0 + 288, x0 + 436, y0 + 316}));
    ASSERT_EQ(f.dialog.engine_rects().size(), 3u);
    EXPECT_EQ(f.dialog.engine_rects()[0].first, db::Engine::Sqlite);
    EXPECT_NEAR(f.dialog.engine_rects()[1].second.x0, x0 + 24 + 412.0 / 3, 1e-9);
    EXPECT_NEAR(f.dialog.engine_rects()[2].second.x1, x0 + 24 + 412 - 6, 1e-9);

    // A press on a field focuses it; between fields nothing is focused and it stays open.
    f.send(press(f.field_rect(k_field_user).center()));
    EXPECT_EQ(f.dialog.focused_field(), std::optional<std::size_t>(k_field_user));
    f.send(press({x0 + 300, y0 + 108}));  // on the name label, above its frame
    EXPECT_FALSE(f.dialog.focused_field().has_value());
    EXPECT_TRUE(f.dialog.is_open());

    // An engine segment selects it and leaves the focus alone.
    f.dialog.focus_field(k_field_name);
    f.send(press(f.dialog.engine_rects()[0].second.center()));
    EXPECT_EQ(f.dialog.engine(), db::Engine::Sqlite);
    EXPECT_EQ(f.dialog.focused_field(), std::optional<std::size_t>(k_field_name));
    f.draw();
    EXPECT_DOUBLE_EQ(f.dialog.panel_rect().height(), 216 + t.gap + 32 + t.badge_size);
    ASSERT_EQ(f.dialog.field_rects().size(), 2u);
    EXPECT_EQ(f.dialog.field_rects()[1].first, k_field_file_path);

    // Secondary presses do not close or save.
    f.send(press({5, 5}, event::PointerButton::Secondary));
    EXPECT_TRUE(f.dialog.is_open());
    // Cancel closes without a record; the scrim closes too.
    EXPECT_FALSE(f.send(press(f.dialog.cancel_rect().center())).has_value());
    EXPECT_FALSE(f.dialog.is_open());
    f.dialog.open();
    f.draw();
    EXPECT_FALSE(f.send(press({5, 5})).has_value());
    EXPECT_FALSE(f.dialog.is_open());
    f.dialog.open();
    f.draw();
    const std::optional<db::ConnectionRecord> saved = f.send(press(f.dialog.save_rect().center()));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->name, "New connection");
    EXPECT_FALSE(f.dialog.is_open());
}

// Every text carried by a node and its descendants.
void collect_texts(const a11y::AccessNode& node, std::vector<std::string>& out) {
    // The label is added even when empty, while description and value are added only if present.
    // Ids are not collected.
    out.push_back(node.label);
    if (node.description) {
        out.push_back(*node.description);
    }
    if (node.value) {
        out.push_back(*node.value);
    }
    // Goes down through the children, so a secret in a nested node is found as well as one at the
    // top.
    for (const a11y::AccessNode& child : node.children) {
        collect_texts(child, out);
    }
}

TEST(ConnectionDialog, AccessibilityListsTheEnginesFieldsAndHidesThePassword) {
    Fixture f;
    EXPECT_FALSE(ConnectionDialog().accessibility().has_value());
    f.dialog.input(k_field_password).set_text("hunter2-secret");
    f.draw();
    const std::optional<a11y::AccessNode> node = f.dialog.accessibility();
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->role, a11y::Role::Dialog);
    EXPECT_EQ(node->label, "New database connection");
    EXPECT_EQ(node->description.value_or(""),
              "Enter connection details. Passwords stay on this device.");
    std::vector<std::string> ids;
    for (const a11y::AccessNode& child : node->children) {
        ids.push_back(child.id.value_or(child.label));
    }
    const std::vector<std::string> want{"Database engine",
                                        "db.modal.field:name",
                                        "db.modal.field:host",
                                        "db.modal.field:port",
                                        "db.modal.field:database",
                                        "db.modal.field:user",
                                        "db.modal.field:password",
                                        "db.modal.ssh",
                                        "TLS mode",
                                        "db.modal.field:tls-ca-file",
                                        "db.modal.field:tls-cert-file",
                                        "db.modal.field:tls-key-file",
                                        "db.modal.cancel",
                                        "db.modal.save"};
    EXPECT_EQ(ids, want);
    const a11y::AccessNode& engines = node->children[0];
    ASSERT_EQ(engines.children.size(), 3u);
    EXPECT_EQ(engines.children[0].id.value_or(""), "db.modal.engine:sqlite");
    EXPECT_EQ(engines.children[1].id.value_or(""), "db.modal.engine:postgres");
    EXPECT_EQ(engines.children[2].id.value_or(""), "db.modal.engine:mysql");
    EXPECT_TRUE(engines.children[1].states.selected);
    EXPECT_FALSE(engines.children[0].states.selected);
    EXPECT_EQ(node->children[1].label, "Connection name");
    EXPECT_EQ(node->children[1].value.value_or(""), "New connection");
    EXPECT_TRUE(node->children[1].states.focused);
    const a11y::AccessNode& password = node->children[6];
    EXPECT_TRUE(password.states.protected_);
    EXPECT_FALSE(password.value.has_value());
    EXPECT_EQ(node->children.back().label, "Save connection");
    std::vector<std::string> texts;
    collect_texts(*node, texts);
    for (const std::string& t : texts) {
        EXPECT_EQ(t.find("hunter2"), std::string::npos) << t;
    }

    f.dialog.select_engine(db::Engine::Sqlite);
    const std::optional<a11y::AccessNode> lite = f.dialog.accessibility();
    ASSERT_TRUE(lite.has_value());
    ASSERT_EQ(lite->children.size(), 5u);
    EXPECT_EQ(lite->children[2].id.value_or(""), "db.modal.field:file-path");
    EXPECT_EQ(lite->children[2].label, "SQLite file path");
}

TEST(ConnectionDialog, SemanticRequests) {
    using K = a11y::SemanticKind;
    struct Case {
        std::string id;
        K kind;
        std::string value;
        bool taken;
    };
    // Whether a request is taken depends on both the id and the kind. Engines accept Toggle and
    // Default but no value, fields accept Focus and SetValue but not Increment, and Cancel refuses
    // Toggle. Unknown engines, fields and ids are refused. The file path can be set even while
    // PostgreSQL is selected and doesn't show it.
    const Case cases[] = {
        {"db.modal.engine:mysql", K::Toggle, "", true},
        {"db.modal.engine:sqlite", K::Default, "", true},
        {"db.modal.engine:oracle", K::Default, "", false},
        {"db.modal.engine:postgres", K::SetValue, "x", false},
        {"db.modal.field:user", K::Focus, "", true},
        {"db.modal.field:file-path", K::SetValue, "/data/a.db", true},
        {"db.modal.field:colour", K::Focus, "", false},
        {"db.modal.field:name", K::Increment, "", false},
        {"db.modal.cancel", K::Toggle, "", false},
        {"db.modal.nothing", K::Default, "", false},
    };
    for (const Case& c : cases) {
        ConnectionDialog dialog;
        dialog.open();
        const DialogSemanticOutcome out = dialog.semantic_request(c.id, {c.kind, c.value});
        EXPECT_EQ(out.taken, c.taken) << c.id;
        // None of these cases is a save, so even a request that was taken must not hand out a
        // record.
        EXPECT_FALSE(out.saved.has_value()) << c.id;
    }

    // One dialog takes a whole series of requests, to show that their effects add up and end in
    // the saved record.
    ConnectionDialog dialog;
    dialog.open();
    EXPECT_TRUE(dialog.semantic_request("db.modal.engine:mysql", {K::Default, ""}).taken);
    EXPECT_EQ(dialog.engine(), db::Engine::Mysql);
    EXPECT_TRUE(dialog.semantic_request("db.modal.field:password", {K::SetValue, "pw"}).taken);
    // Setting a value also moves the focus to that field, as the password was never focused
    // separately.
    EXPECT_EQ(dialog.focused_field(), std::optional<std::size_t>(k_field_password));
    EXPECT_TRUE(dialog.semantic_request("db.modal.field:port", {K::SetValue, "3307"}).taken);
    const DialogSemanticOutcome saved = dialog.semantic_request("db.modal.save", {K::Default, ""});
    EXPECT_TRUE(saved.taken);
    // The record travels in the outcome, apart from taken, and it must be there before its fields
    // are read.
    ASSERT_TRUE(saved.saved.has_value());
    EXPECT_EQ(saved.saved->engine, db::Engine::Mysql);
    EXPECT_EQ(saved.saved->port, 3307);
    EXPECT_EQ(saved.saved->password, "pw");
    EXPECT_FALSE(dialog.is_open());

    dialog.open();
    // Cancel is taken with Default, the kind that also works for Save, and closes the dialog.
    EXPECT_TRUE(dialog.semantic_request("db.modal.cancel", {K::Default, ""}).taken);
    EXPECT_FALSE(dialog.is_open());
}

}  // namespace
}  // namespace db_client::app
