// The status texts (strip line and bubble text), the bubble's poke rule and zones, and the
// confirmation panel's geometry and statement cut.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/status_confirm.h"
#include "app/status_notice.h"
#include "app/status_text.h"
#include "ui/event.h"

namespace db_client::app {
namespace {

using Clock = std::chrono::steady_clock;
using velm_ui::Rect;

TEST(StatusStrip, TextAndToneForEveryStatus) {
    struct Case {
        db::Status status;
        bool result_shown;
        std::string text;
        StripTone tone;
    };
    const Case cases[] = {
        {db::Status::ready(), true, "Ready", StripTone::Muted},
        {db::Status::working("Running\u2026"), true, "Running\u2026", StripTone::Working},
        {db::Status::success("3 rows in 2 ms"), false, "3 rows in 2 ms", StripTone::Success},
        {db::Status::error("no such table: x"), true,
         "\u2715 Query failed \u2014 previous result remains visible: no such table: x",
         StripTone::Error},
        {db::Status::error("Connection refused"), false, "\u2715 Connection refused",
         StripTone::Error},
        // A server's message with tabs and several lines stays on the strip's one line.
        {db::Status::error("ERROR:\tsyntax error\nLINE 1: SELEC\r\n        ^\n"), false,
         "\u2715 ERROR: syntax error LINE 1: SELEC ^", StripTone::Error},
    };
    for (const Case& c : cases) {
        const StripLine line = status_strip_line(c.status, c.result_shown);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.tone, c.tone) << c.text;
    }
}

// The line joins name, engine, table count and status with a middle dot that has two spaces on
// either side. Without a connection the first three give way to a fixed text, even when relations
// is 4. Working and error are reduced to a fixed word, while success shows its own message, here
// "5 rows".
TEST(StatusText, SummaryAndStatusWord) {
    db::ConnectionRecord pg;
    pg.name = "Warehouse";
    pg.engine = db::Engine::Postgres;
    db::ConnectionRecord lite;
    lite.name = "Music store";
    lite.engine = db::Engine::Sqlite;
    struct Case {
        const db::ConnectionRecord* active;
        std::size_t relations;
        db::Status status;
        std::string want;
    };
    const Case cases[] = {
        {nullptr, 0, db::Status::ready(), "No connection  \u00b7  ready"},
        {nullptr, 4, db::Status::error("boom"), "No connection  \u00b7  error"},
        {&pg, 0, db::Status::working("Connecting\u2026"),
         "Warehouse  \u00b7  PostgreSQL  \u00b7  0 tables  \u00b7  working\u2026"},
        {&lite, 11, db::Status::success("5 rows"),
         "Music store  \u00b7  SQLite  \u00b7  11 tables  \u00b7  5 rows"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status_text(c.active, c.relations, c.status), c.want);
    }
}

// Times are passed in as offsets from t0, so the fade is checked without sleeping.
TEST(StatusNotice, PokesOnlyWhenTheTextChanges) {
    StatusNotice notice;
    const Clock::time_point t0 = Clock::now();
    EXPECT_TRUE(notice.note_text("a", t0));
    EXPECT_FALSE(notice.note_text("a", t0 + std::chrono::seconds(1)));
    // Four seconds later the bubble has faded: an unchanged text leaves it hidden.
    const Clock::time_point later = t0 + std::chrono::seconds(4);
    EXPECT_FALSE(notice.note_text("a", later));
    // Asked after the repeated note_text at the same instant, so a zero proves that the repeat did
    // not restart the bubble.
    EXPECT_DOUBLE_EQ(notice.alpha(later), 0);
    EXPECT_TRUE(notice.note_text("b", later));
    EXPECT_GT(notice.alpha(later + std::chrono::milliseconds(200)), 0.99);
}

TEST(StatusNotice, PillAndHoverZoneSitInTheCorner) {
    const Rect window{0, 0, 1280, 800};
    // The pill keeps 12 pixels from the right and bottom edges: x1 = 1280 - 12 = 1268, x0 = 1268 -
    // 200 = 1068, y1 = 800 - 12 = 788, y0 = 788 - 28 = 760.
    const Rect pill = StatusNotice::pill_rect(window, {200, 28});
    EXPECT_EQ(pill, (Rect{1068, 760, 1268, 788}));
    // The zone starts 40 left of the pill and 24 above it and runs on into the window's corner, so
    // a pointer in the margin beside the pill still counts.
    const Rect zone = StatusNotice::hover_zone(window, pill);
    EXPECT_EQ(zone, (Rect{1028, 736, 1280, 800}));
    EXPECT_TRUE(zone.contains(1279, 799));
    EXPECT_FALSE(zone.contains(1027, 799));
}

TEST(Confirmation, PanelGeometry) {
    const ConfirmationLayout wide = confirmation_layout({0, 0, 1280, 800});
    // The panel is 520 by 238 and centred: (1280 - 520) / 2 = 380 and (800 - 238) / 2 = 281.
    EXPECT_EQ(wide.panel, (Rect{380, 281, 900, 519}));
    EXPECT_EQ(wide.statement_box, (Rect{404, 355, 876, 425}));
    // The buttons are placed from the panel's lower right corner: Run ends 20 in from the right
    // and 16 up from the bottom, and Cancel ends 10 before Run starts.
    EXPECT_EQ(wide.cancel, (Rect{706, 471, 794, 503}));
    EXPECT_EQ(wide.run, (Rect{804, 471, 880, 503}));
    // Narrower than the panel: it takes the whole width.
    const ConfirmationLayout narrow = confirmation_layout({0, 0, 400, 300});
    EXPECT_EQ(narrow.panel, (Rect{0, 31, 400, 269}));
    EXPECT_EQ(narrow.run, (Rect{304, 221, 380, 253}));
}

TEST(Confirmation, Keys) {
    using velm_ui::event::NamedKey;
    auto key = [](NamedKey k, bool ctrl = false) {
        velm_ui::event::KeyEvent e;
        e.has_named = true;
        e.named = k;
        e.modifiers.control = ctrl;
        return e;
    };
    Confirmation c;
    c.open(true);
    EXPECT_EQ(c.focused(), ConfirmChoice::Cancel);
    EXPECT_TRUE(c.editor_had_focus());
    EXPECT_EQ(c.key(key(NamedKey::Escape)), ConfirmChoice::Cancel);
    EXPECT_EQ(c.key(key(NamedKey::Enter)), ConfirmChoice::Cancel);
    EXPECT_EQ(c.key(key(NamedKey::Enter, true)), ConfirmChoice::Run);
    // Tab moves to Run: Space presses it, a plain Enter still does not run.
    EXPECT_EQ(c.key(key(NamedKey::Tab)), ConfirmChoice::None);
    EXPECT_EQ(c.focused(), ConfirmChoice::Run);
    EXPECT_EQ(c.key(key(NamedKey::Enter)), ConfirmChoice::None);
    EXPECT_EQ(c.key(key(NamedKey::Space)), ConfirmChoice::Run);
    EXPECT_EQ(c.key(key(NamedKey::Left)), ConfirmChoice::None);
    EXPECT_EQ(c.focused(), ConfirmChoice::Cancel);
    EXPECT_EQ(c.key(key(NamedKey::Space)), ConfirmChoice::Cancel);
    // Opening again starts on Cancel.
    c.focus(ConfirmChoice::Run);
    c.open(false);
    EXPECT_EQ(c.focused(), ConfirmChoice::Cancel);
}

TEST(Confirmation, StatementIsCutAt220Characters) {
    struct Case {
        std::string statement;
        std::string want;
    };
    const std::string long_ascii(500, 'x');
    std::string accented;
    for (int i = 0; i < 300; ++i) {
        accented += "\u00e9";  // two bytes each
    }
    std::string expected_accented;
    for (int i = 0; i < 220; ++i) {
        expected_accented += "\u00e9";
    }
    // This is 226 bytes but 223 characters. A cut at 220 bytes would split the emoji; the cut by
    // characters keeps 223 bytes.
    const std::string emoji_tail = std::string(219, 'a') + "\U0001F600" + "bcd";
    const Case cases[] = {
        {"", ""},
        {"DROP TABLE albums;", "DROP TABLE albums;"},
        {std::string(220, 'y'), std::string(220, 'y')},
        {long_ascii, std::string(220, 'x')},
        {accented, expected_accented},
        // The 220th character is four bytes long; it is kept whole.
        {emoji_tail, std::string(219, 'a') + "\U0001F600"},
    };
    for (const Case& c : cases) {
        // The byte length identifies the failing row, since it differs in all six.
        EXPECT_EQ(confirmation_excerpt(c.statement), c.want) << c.statement.size();
    }
}

// A server connection is described by host, port and database, a file one by its path, with
// ":memory:" replaced by a readable word. The null case stands for having no active connection.
TEST(Confirmation, ConnectionLine) {
    EXPECT_EQ(confirmation_connection_line(nullptr), "No active connection");
    db::ConnectionRecord pg;
    pg.name = "Warehouse";
    pg.engine = db::Engine::Postgres;
    pg.host = "db.local";
    pg.port = 5433;
    pg.database = "sales";
    EXPECT_EQ(confirmation_connection_line(&pg),
              "Connection: Warehouse \u00b7 db.local:5433/sales");
    db::ConnectionRecord lite;
    lite.name = "Music";
    lite.engine = db::Engine::Sqlite;
    lite.file_path = ":memory:";
    EXPECT_EQ(confirmation_connection_line(&lite), "Connection: Music \u00b7 in-memory");
}

}  // namespace
}  // namespace db_client::app
