/*
 * Runs a text field through keys, presses, clipboard shortcuts and input-method events, in plain
 * and secure mode. The helper gives each field a fixed rectangle and focus, the driver delivers
 * the events, and the tests read back text, caret, clipboard and accessibility node. The clipboard
 * is reached through free functions outside the field, so a test has to put known content there
 * before relying on it.
 */
#include "ui/widgets/text_input.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>

#include "ui/clipboard.h"
#include "ui/widgets/font.h"
#include "widget_driver.h"

namespace {

using namespace velm_test;
using velm_ui::event::NamedKey;
using velm_ui::widget::text_input::TextInput;

TextInput make_input(const std::string& text, bool secure = false) {
    TextInput t = TextInput(text).with_id("field").with_label("Field").with_secure(secure);
    t.apply_layout_external({10, 10, 210, 38});
    t.set_focused(true);
    return t;
}

TEST(TextInput, EditsWithKeysUndoAndClipboard) {
    Driver d;
    TextInput t = make_input("localhost");
    EXPECT_EQ(t.caret(), 9u) << "the caret starts at the end";
    // The old text is a single word, so one word deletion empties the field.
    d.send(t, named(NamedKey::Backspace, ctrl()));
    EXPECT_EQ(t.text(), "");
    d.type(t, "db.example");
    // From the end at 10, the word step stops just after the dot, at 3. Shift+End then selects 3
    // to 10, which is the copied word.
    d.send(t, named(NamedKey::Left, ctrl()));
    EXPECT_EQ(t.caret(), 3u);
    d.send(t, named(NamedKey::End, shift()));
    d.send(t, text_key("c", ctrl()));
    EXPECT_EQ(velm_ui::clipboard::text(), "example");
    d.send(t, text_key("z", ctrl()));
    EXPECT_EQ(t.text(), "") << "the typed word is one undo step";
    // Enter and Tab are the owner's (save, next field).
    EXPECT_FALSE(d.send(t, named(NamedKey::Enter)));
    EXPECT_FALSE(d.send(t, named(NamedKey::Tab)));
    // A pasted line break becomes a space, so the field's text stays on one line.
    velm_ui::clipboard::set_text("two\nlines");
    d.send(t, text_key("v", ctrl()));
    EXPECT_EQ(t.text(), "two lines");
}

TEST(TextInput, PressPlacesCaretAndFocusLossClearsSelection) {
    Driver d;
    TextInput t = make_input("abcdef");
    // Focus is removed so that the press itself has to bring it back.
    t.set_focused(false);
    const QFontMetricsF fm(velm_ui::widget::sans_font(velm_ui::widget::default_sans_family(), 13),
                           velm_ui::widget::metrics_device());
    // The field's left edge is 10. Adding the width of abc and half a unit puts the press closest
    // to the caret position between c and d, which is 3.
    const double x = 10 + fm.horizontalAdvance(QStringLiteral("abc")) + 0.5;
    EXPECT_TRUE(d.send(t, press(x, 24)));
    EXPECT_TRUE(t.focused());
    EXPECT_EQ(t.caret(), 3u);
    d.send(t, release(x, 24));
    d.send(t, named(NamedKey::Home, shift()));
    EXPECT_TRUE(t.has_selection());
    t.set_focused(false);
    EXPECT_FALSE(t.has_selection());
    EXPECT_FALSE(d.send(t, press(300, 24))) << "outside the rectangle";
}

TEST(TextInput, SecureModeNeverCopiesNorExposes) {
    Driver d;
    TextInput t = make_input("", true);
    d.type(t, "hunter two");
    ASSERT_EQ(t.text(), "hunter two") << "the owner can still read it to use it";

    // Known content makes any copy visible. Selecting everything next gives copy, cut and
    // Ctrl+Insert something to act on, so an unchanged clipboard shows that they were refused.
    velm_ui::clipboard::set_text("sentinel");
    d.send(t, text_key("a", ctrl()));
    d.send(t, text_key("c", ctrl()));
    d.send(t, text_key("x", ctrl()));
    d.send(t, named(NamedKey::Insert, ctrl()));
    EXPECT_EQ(velm_ui::clipboard::text(), "sentinel");
    EXPECT_EQ(t.text(), "hunter two") << "cut removes nothing it cannot copy";

    const auto node = t.accessibility();
    ASSERT_TRUE(node.has_value());
    EXPECT_TRUE(node->states.protected_);
    EXPECT_FALSE(node->value.has_value());
    EXPECT_EQ(node->role, velm_ui::a11y::Role::TextField);
    EXPECT_FALSE(t.text_review().has_value());
    EXPECT_FALSE(t.get_state().has_value());
    EXPECT_EQ(t.text_input_kind(), velm_ui::widget::TextInputKind::Password);

    // Word movement does not reveal where the words are.
    d.send(t, named(NamedKey::End));
    // A stop at the space between the words would give their lengths away, so the caret jumps the
    // whole way from 10 to 0 and back.
    d.send(t, named(NamedKey::Left, ctrl()));
    EXPECT_EQ(t.caret(), 0u);
    d.send(t, named(NamedKey::Right, ctrl()));
    EXPECT_EQ(t.caret(), 10u);
}

TEST(TextInput, SecureModeDrawsBulletsOnly) {
    Driver d;
    TextInput plain = make_input("WWWW");
    TextInput secret = make_input("WWWW", true);
    TextInput bullets = make_input("\u2022\u2022\u2022\u2022");
    auto ink = [&](TextInput& t) { return d.frame(t).copy(10, 10, 200, 28); };
    // Without focus, nothing that depends on it, such as a caret, can enter the comparison.
    plain.set_focused(false);
    secret.set_focused(false);
    bullets.set_focused(false);
    // The first check shows that masking changes the picture, the second that it equals four real
    // bullets, one for each character.
    EXPECT_NE(ink(plain), ink(secret));
    EXPECT_EQ(ink(bullets), ink(secret));
}

TEST(TextInput, ImeCompositionAndAccessibleValue) {
    Driver d;
    TextInput t = make_input("ab");
    // Preedit text is only a preview: the field's text stays ab until the commit event inserts the
    // final character.
    velm_ui::event::ImeEvent pre{velm_ui::event::ImeEvent::Kind::Preedit, "ka", -1};
    EXPECT_TRUE(d.send(t, pre));
    d.frame(t);
    EXPECT_EQ(t.text(), "ab");
    velm_ui::event::ImeEvent commit{velm_ui::event::ImeEvent::Kind::Commit, "か", -1};
    d.send(t, commit);
    EXPECT_EQ(t.text(), "abか");
    const auto node = t.accessibility();
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->value, "abか");
    EXPECT_EQ(node->label, "Field");
    ASSERT_TRUE(t.text_review().has_value());
    // The letters a and b take one byte each and the kana takes three, so the cursor is 5 although
    // the text has three characters.
    EXPECT_EQ(t.text_review()->cursor, 5u) << "UTF-8 bytes";
}

}  // namespace
