/*
 * Exercises a code editor through the events a window would send: keys, pointer, wheel and input
 * method, plus accessibility requests. A Driver delivers events and draws frames, and the tests
 * then read text, anchor, caret and scroll. Positions count Unicode scalar values, not bytes, so
 * an emoji is one step. In the binding tests, edits travel from the editor as splices to a
 * SentinelBinding, and changes made there reach the editor when pull() is called. The binding is
 * declared before the editor, so the borrowed text outlives it.
 */
#include "ui/widgets/code_editor.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QString>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ui/clipboard.h"
#include "ui/widgets/font.h"
#include "ui/widgets/text_binding.h"
#include "widget_driver.h"

namespace {

using namespace velm_test;
using velm_ui::Rect;
using velm_ui::event::NamedKey;
using velm_ui::widget::TextBinding;
using velm_ui::widget::code_editor::CodeEditor;
using velm_ui::widget::code_editor::Language;

// The editor starts focused, since without focus it refuses keys. The default height of 200
// matters to the scrolling test, which subtracts it.
CodeEditor make_editor(const std::string& text, Rect rect = {0, 0, 400, 200}) {
    CodeEditor e =
        CodeEditor::local().with_language(Language::Sql).with_font_size(13.5).with_id("sql-editor");
    e.set_text(text);
    e.set_rect(rect);
    e.set_focused(true);
    return e;
}

// The bound text as a buffer of scalar values between sentinels: every splice the editor sends
// is checked to lie inside the text, and the sentinels to stay untouched.
class SentinelBinding final : public TextBinding {
  public:
    // The buffer holds eight sentinels, the text, then eight more, so text position 0 is buffer
    // index 8 and the text length is the buffer size less 16.
    explicit SentinelBinding(std::u32string text) {
        buf_.assign(k_guard, k_sentinel);
        buf_.insert(buf_.end(), text.begin(), text.end());
        buf_.insert(buf_.end(), k_guard, k_sentinel);
    }
    std::string read() const override {
        const std::u32string t = text32();
        return QString::fromUcs4(t.data(), static_cast<qsizetype>(t.size())).toStdString();
    }
    // Takes positions in scalar values but the inserted text as UTF-8, which is decoded before it
    // goes into the buffer. False means the bound text was left as it was.
    bool splice(std::size_t pos, std::size_t del, std::string_view insert) override {
        ++splices;
        if (refuse) {
            return false;
        }
        const std::size_t len = buf_.size() - 2 * k_guard;
        EXPECT_LE(pos + del, len) << "splice past the end of the bound text";
        // A failed EXPECT does not leave the function, so this return is what keeps erase() from
        // running past the end of the buffer.
        if (pos + del > len) {
            return false;
        }
        const QList<uint> ins =
            QString::fromUtf8(insert.data(), static_cast<qsizetype>(insert.size())).toUcs4();
        buf_.erase(buf_.begin() + static_cast<long>(k_guard + pos),
                   buf_.begin() + static_cast<long>(k_guard + pos + del));
        buf_.insert(buf_.begin() + static_cast<long>(k_guard + pos), ins.begin(), ins.end());
        check_guards();
        return true;
    }
    bool same_target(const TextBinding& other) const override { return &other == this; }

    std::u32string text32() const {
        return std::u32string(buf_.begin() + k_guard, buf_.end() - k_guard);
    }
    // An edit made elsewhere (a collaborator), in scalar values.
    void remote(std::size_t pos, std::size_t del, const std::u32string& ins) {
        // The editor is not told about this change and learns of it at its next pull(). Nothing is
        // range-checked here, so the caller must keep pos + del within the text.
        buf_.erase(buf_.begin() + static_cast<long>(k_guard + pos),
                   buf_.begin() + static_cast<long>(k_guard + pos + del));
        buf_.insert(buf_.begin() + static_cast<long>(k_guard + pos), ins.begin(), ins.end());
    }
    void check_guards() const {
        // Walks inwards from both ends at once. ASSERT leaves only this helper, so the caller
        // carries on after a failure.
        for (std::size_t i = 0; i < k_guard; ++i) {
            ASSERT_EQ(buf_[i], k_sentinel) << "write before the text";
            ASSERT_EQ(buf_[buf_.size() - 1 - i], k_sentinel) << "write after the text";
        }
    }

    int splices = 0;
    bool refuse = false;

  private:
    static constexpr std::size_t k_guard = 8;
    // U+FDEF is a Unicode noncharacter, so ordinary text does not contain it and cannot be
    // mistaken for a guard.
    static constexpr char32_t k_sentinel = 0xFDEF;
    std::vector<char32_t> buf_;
};

// A binding that forwards to a SentinelBinding owned by the test.
class Forward final : public TextBinding {
  public:
    // bind_text() takes its binding as a unique_ptr. This wrapper can be given away while the test
    // keeps the text itself, which must outlive the wrapper because only a pointer is held.
    explicit Forward(SentinelBinding& target) : t_(&target) {}
    std::string read() const override { return t_->read(); }
    bool splice(std::size_t pos, std::size_t del, std::string_view ins) override {
        return t_->splice(pos, del, ins);
    }
    bool same_target(const TextBinding& other) const override {
        // Two wrappers match when they point to one SentinelBinding, so a second wrapper around
        // the same text counts as the same target. Another binding type gives a null cast and so
        // false.
        const auto* f = dynamic_cast<const Forward*>(&other);
        return f != nullptr && f->t_ == t_;
    }

  private:
    SentinelBinding* t_;
};

struct KeyCase {
    const char* name;
    std::string text;
    // Both carets count scalar values: the emoji case starts at 3, the end of its three-character
    // text, although that text is six bytes long.
    std::size_t caret;
    std::vector<velm_ui::event::KeyEvent> keys;
    std::string want_text;
    std::size_t want_caret;
};

TEST(CodeEditorKeys, EditingAndMovement) {
    // In "word right then select to end" the caret goes from 0 to 4, the selection covers 4 to 7,
    // and typing replaces "def", which leaves the caret at 5. In "control letter as Qt sends it"
    // the text is the control character that Ctrl+A produces, and it must select all just as the
    // plain letter does.
    const std::vector<KeyCase> cases = {
        {"backspace", "abc", 3, {named(NamedKey::Backspace)}, "ab", 2},
        {"delete", "abc", 0, {named(NamedKey::Delete)}, "bc", 0},
        {"word backspace", "select from", 11, {named(NamedKey::Backspace, ctrl())}, "select ", 7},
        {"enter keeps indent", "  x", 3, {named(NamedKey::Enter)}, "  x\n  ", 6},
        {"word right then select to end",
         "abc def",
         0,
         {named(NamedKey::Right, ctrl()), named(NamedKey::End, shift()), text_key("X")},
         "abc X",
         5},
        {"word left twice",
         "hello world",
         11,
         {named(NamedKey::Left, ctrl()), named(NamedKey::Left, ctrl())},
         "hello world",
         0},
        {"down then end", "ab\ncd", 1, {named(NamedKey::Down), named(NamedKey::End)}, "ab\ncd", 5},
        {"control home", "ab\ncd", 4, {named(NamedKey::Home, ctrl())}, "ab\ncd", 0},
        {"control end", "ab\ncd", 1, {named(NamedKey::End, ctrl())}, "ab\ncd", 5},
        {"home", "ab\ncd", 5, {named(NamedKey::Home)}, "ab\ncd", 3},
        {"shift left twice then backspace",
         "abc",
         3,
         {named(NamedKey::Left, shift()), named(NamedKey::Left, shift()),
          named(NamedKey::Backspace)},
         "a",
         1},
        {"left collapses a selection to its start",
         "abcd",
         3,
         {named(NamedKey::Left, shift()), named(NamedKey::Left, shift()), named(NamedKey::Left)},
         "abcd",
         1},
        {"select all then type", "old", 1, {text_key("a", ctrl()), text_key("n")}, "n", 1},
        {"command works like control", "old", 1, {text_key("a", meta()), text_key("n")}, "n", 1},
        {"control letter as Qt sends it",
         "old",
         1,
         {text_key("\x01", ctrl()), text_key("n")},
         "n",
         1},
        {"up on the first line goes to the start", "abc", 2, {named(NamedKey::Up)}, "abc", 0},
        {"tab inserts spaces", "", 0, {named(NamedKey::Tab)}, "    ", 4},
        {"control enter is left to the window", "x", 1, {named(NamedKey::Enter, ctrl())}, "x", 1},
        {"emoji is one step",
         "a\U0001F600b",
         3,
         {named(NamedKey::Left), named(NamedKey::Backspace)},
         "ab",
         1},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new driver and editor for each case keep selection and undo history from carrying over
        // into the next.
        Driver d;
        CodeEditor e = make_editor(c.text);
        e.set_selection(c.caret, c.caret);
        for (const auto& k : c.keys) {
            d.send(e, k);
        }
        EXPECT_EQ(e.text(), c.want_text);
        EXPECT_EQ(e.caret(), c.want_caret);
    }
}

TEST(CodeEditorKeys, UnfocusedEditorTakesNoKeys) {
    Driver d;
    CodeEditor e = make_editor("abc");
    e.set_focused(false);
    EXPECT_FALSE(d.send(e, text_key("x")));
    EXPECT_EQ(e.text(), "abc");
    // Keys an input method is composing belong to it.
    e.set_focused(true);
    auto k = text_key("x");
    k.composing = true;
    EXPECT_FALSE(d.send(e, k));
    EXPECT_EQ(e.text(), "abc");
}

TEST(CodeEditorUndo, TypingUndoesWordByWord) {
    Driver d;
    CodeEditor e = make_editor("");
    // The step boundary falls before the space: "select" is one step and " foo" the next, so the
    // first undo leaves no trailing space.
    d.type(e, "select foo");
    ASSERT_EQ(e.text(), "select foo");
    d.send(e, text_key("z", ctrl()));
    EXPECT_EQ(e.text(), "select");
    d.send(e, text_key("z", ctrl()));
    EXPECT_EQ(e.text(), "");
    d.send(e, text_key("z", ctrl_shift()));
    EXPECT_EQ(e.text(), "select");
    d.send(e, text_key("y", ctrl()));
    EXPECT_EQ(e.text(), "select foo");
    // A caret move ends the run: the next typing is its own step.
    d.send(e, named(NamedKey::Left));
    // The caret is now between the two last letters, so a step merged with the earlier typing
    // would undo more than this x.
    d.type(e, "x");
    d.send(e, text_key("z", ctrl()));
    EXPECT_EQ(e.text(), "select foo");
    // Backspaces merge into one step too.
    d.send(e, named(NamedKey::End));
    for (int i = 0; i < 3; ++i) {
        d.send(e, named(NamedKey::Backspace));
    }
    EXPECT_EQ(e.text(), "select ");
    d.send(e, text_key("z", ctrl()));
    EXPECT_EQ(e.text(), "select foo");
}

TEST(CodeEditorPointer, PressDragAndDoubleClick) {
    Driver d;
    CodeEditor e = make_editor("alpha beta\ngamma");
    e.set_focused(false);
    // Column width is measured with the monospace font at 13.5, the size make_editor() sets. If
    // the two sizes differed, the computed points would fall on other columns.
    const QFontMetricsF fm(velm_ui::widget::monospace_font(13.5),
                           velm_ui::widget::metrics_device());
    const double cw = fm.horizontalAdvance(QLatin1Char('M'));
    const double lh = e.line_height();
    auto at = [&](int column, int line) {
        // Text is taken to start 8 right and 6 down from the editor's corner. One pixel past the
        // column's left edge and half a line down keeps the point clear of rounding at the
        // borders.
        return std::pair<double, double>{8 + column * cw + 1, 6 + line * lh + lh / 2};
    };
    auto [x6, y0] = at(6, 0);
    EXPECT_TRUE(d.send(e, press(x6, y0)));
    EXPECT_TRUE(e.focused()) << "a press inside takes focus";
    EXPECT_EQ(e.caret(), 6u);
    // Capture lasts from press to release, so a drag keeps reaching the editor in between.
    EXPECT_TRUE(e.wants_pointer_capture());
    auto [x5, y1] = at(5, 1);
    d.send(e, move_to(x5, y1));
    d.send(e, release(x5, y1));
    EXPECT_FALSE(e.wants_pointer_capture());
    EXPECT_EQ(e.anchor(), 6u);
    EXPECT_EQ(e.caret(), 16u);
    auto [x2, y1b] = at(2, 1);
    d.send(e, press(x2, y1b, 2));
    // The double press lands inside "gamma" and selects the whole word, 11 to 16, dropping the
    // dragged selection.
    EXPECT_EQ(e.anchor(), 11u);
    EXPECT_EQ(e.caret(), 16u);
    // Shift-click extends from the anchor.
    auto [x1, y0b] = at(1, 0);
    d.send(e, press(x1, y0b, 1));
    d.send(e, release(x1, y0b));
    auto [x3, y0c] = at(3, 0);
    d.send(e, press(x3, y0c, 1, shift()));
    EXPECT_EQ(e.anchor(), 1u);
    EXPECT_EQ(e.caret(), 3u);
    // A press outside the rectangle is not the editor's.
    EXPECT_FALSE(d.send(e, press(500, 500)));
}

TEST(CodeEditorClipboard, CopyCutPasteNormalisesLineEnds) {
    Driver d;
    CodeEditor e = make_editor("alpha beta");
    e.set_selection(6, 10);
    d.send(e, text_key("c", ctrl()));
    EXPECT_EQ(velm_ui::clipboard::text(), "beta");
    d.send(e, text_key("x", ctrl()));
    EXPECT_EQ(e.text(), "alpha ");
    velm_ui::clipboard::set_text("a\r\nb\rc");
    d.send(e, text_key("v", ctrl()));
    // Both the CR LF pair and the lone CR become a single line feed, and the undo below takes the
    // whole paste back as one step.
    EXPECT_EQ(e.text(), "alpha a\nb\nc");
    d.send(e, text_key("z", ctrl()));
    EXPECT_EQ(e.text(), "alpha ");
}

TEST(CodeEditorIme, PreeditIsShownNotStoredUntilCommitted) {
    Driver d;
    CodeEditor e = make_editor("ab");
    e.set_selection(1, 1);
    velm_ui::event::ImeEvent pre{velm_ui::event::ImeEvent::Kind::Preedit, "ni", -1};
    EXPECT_TRUE(d.send(e, pre));
    // A frame is drawn while the preedit is active, to show that laying it out does not put it
    // into the text.
    d.frame(e);
    EXPECT_EQ(e.text(), "ab");
    velm_ui::event::ImeEvent commit{velm_ui::event::ImeEvent::Kind::Commit, "你", -1};
    EXPECT_TRUE(d.send(e, commit));
    EXPECT_EQ(e.text(), "a你b");
    // The committed character is three bytes in UTF-8 but moves the caret by one, from 1 to 2.
    EXPECT_EQ(e.caret(), 2u);
    ASSERT_TRUE(e.ime_cursor_rect().has_value());
    EXPECT_EQ(e.text_input_kind(), velm_ui::widget::TextInputKind::Editor);
}

// Random edits, checked after every event against the bound text, which only ever sees the
// splices: the two must stay equal, and no splice may leave the text.
TEST(CodeEditorBinding, SplicesReplayToTheSameTextUnderRandomEditing) {
    // Setting this variable to the seed printed by a failed run repeats the same sequence of
    // operations; without it each run draws a new seed.
    const char* fixed = std::getenv("VELM_TEST_SEED");
    const unsigned seed = fixed != nullptr ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10))
                                           : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    SentinelBinding bound(U"SELECT 1;\n-- ü\n");
    Driver d;
    CodeEditor e = make_editor("");
    e.bind_text(std::make_unique<Forward>(bound));
    // The first pull brings the bound text into the editor, which was created empty. The random
    // edits need both sides to start out equal.
    e.pull();
    ASSERT_EQ(e.text(), bound.read());
    const std::vector<std::string> inserts = {"a", " ", "é", "\U0001F600", "ß", "x"};
    for (int step = 0; step < 400; ++step) {
        // Three of the twelve values type text, so about a quarter of the steps insert a character
        // and the text does not just shrink away.
        const unsigned op = rng() % 12;
        const std::string before = e.text();
        switch (op) {
            case 0:
            case 1:
            case 2:
                d.send(e, text_key(inserts[rng() % inserts.size()]));
                break;
            case 3:
                d.send(e, named(NamedKey::Backspace,
                                rng() % 3 == 0 ? ctrl() : velm_ui::event::Modifiers{}));
                break;
            case 4:
                d.send(e, named(NamedKey::Delete));
                break;
            case 5:
                d.send(e, named(rng() % 2 ? NamedKey::Left : NamedKey::Right,
                                rng() % 2 ? shift() : velm_ui::event::Modifiers{}));
                break;
            case 6:
                d.send(e, named(rng() % 2 ? NamedKey::Up : NamedKey::Down));
                break;
            case 7:
                d.send(e, text_key("z", ctrl()));
                break;
            case 8:
                d.send(e, text_key("y", ctrl()));
                break;
            case 9:
                d.send(e, named(NamedKey::Enter));
                break;
            case 10:
                // The pasted text holds a line break and an emoji, so one splice covers several
                // lines and a character that takes two UTF-16 units.
                velm_ui::clipboard::set_text("ab\n\U0001F642c");
                d.send(e, text_key("v", ctrl()));
                break;
            case 11: {
                // A collaborator types somewhere; the editor takes it in.
                const std::u32string now = bound.text32();
                // The modulus is the length plus one, so the insertion can also fall at the very
                // end, and an empty text gives position 0 instead of a division by zero.
                bound.remote(rng() % (now.size() + 1), 0, U"R\U0001F680");
                e.pull();
                break;
            }
        }
        if (step % 3 == 0) {
            e.pull();  // a sync with nothing new must change nothing
        }
        // Comparing after each step, and stopping at the first difference, ties a failure to a
        // single operation and the text it started from.
        ASSERT_EQ(e.text(), bound.read())
            << "after step " << step << " (operation " << op << ") from\n"
            << before;
    }
    // Splices check the guards themselves but remote() does not, so this last look covers the
    // edits made after the final splice.
    bound.check_guards();
}

TEST(CodeEditorBinding, PullMovesCaretAndUndoPastRemoteEdits) {
    SentinelBinding bound(U"select 1");
    Driver d;
    CodeEditor e = make_editor("");
    e.bind_text(std::make_unique<Forward>(bound));
    e.pull();
    e.set_selection(8, 8);
    d.type(e, " x");
    EXPECT_TRUE(e.needs_commit());
    EXPECT_EQ(bound.read(), "select 1 x") << "edits are written through at once";
    bound.remote(0, 0, U"-- \U0001F600\n");
    e.pull();
    // Typing raised needs_commit() even though the edit had already reached the bound text; the
    // pull is what clears it.
    EXPECT_FALSE(e.needs_commit());
    EXPECT_EQ(e.text(), "-- \U0001F600\nselect 1 x");
    // The remote prefix is five scalar values (three for the dashes and space, one emoji, one line
    // break), so the caret moves from 10 to 15.
    EXPECT_EQ(e.caret(), 15u) << "the caret keeps its place in the line";
    d.send(e, text_key("z", ctrl()));
    EXPECT_EQ(e.text(), "-- \U0001F600\nselect 1") << "undo removes the local edit only";
    EXPECT_EQ(bound.read(), e.text());
    // A remote edit overlapping the undo history makes it unsafe: the history is dropped.
    d.type(e, "23");
    // With "23" typed the text is 15 scalar values long, so removing three from position 12 takes
    // its whole tail, including what was just typed.
    bound.remote(12, 3, U"Z");
    e.pull();
    EXPECT_FALSE(e.can_undo());
    EXPECT_EQ(e.text(), bound.read());
}

TEST(CodeEditorBinding, RebindToSameTargetKeepsStateAndRefusedSpliceResyncs) {
    SentinelBinding bound(U"abc");
    Driver d;
    CodeEditor e = make_editor("");
    e.bind_text(std::make_unique<Forward>(bound));
    e.pull();
    e.set_selection(1, 1);
    d.type(e, "X");
    // This is a new wrapper around the same text, so same_target() holds and the caret and undo
    // history must survive the exchange.
    e.bind_text(std::make_unique<Forward>(bound));
    e.pull();
    EXPECT_EQ(e.caret(), 2u);
    EXPECT_TRUE(e.can_undo());
    // The bound text refuses a write (its object went away); the next pull puts the editor back
    // in step with what the text really holds.
    bound.refuse = true;
    // The splice for Y is refused, so the bound text stays "aXbc". Those are the four scalar
    // values that the remote edit then replaces.
    d.type(e, "Y");
    bound.refuse = false;
    bound.remote(0, 4, U"fresh");
    e.pull();
    EXPECT_EQ(e.text(), "fresh");
}

TEST(CodeEditorLayout, LargeTextLaysOutOnlyWhatIsShown) {
    std::string big;
    for (int i = 0; i < 10000; ++i) {
        big += "SELECT id, name FROM t WHERE id = " + std::to_string(i) + ";\n";
    }
    Driver d;
    // A line height is available without a frame: 1.25 times 13.5 is 16.875.
    EXPECT_NEAR(CodeEditor::local().with_font_size(13.5).line_height(), 1.25 * 13.5, 1e-9)
        << "before any layout";
    CodeEditor e = make_editor(big);
    d.frame(e);
    const double lh = e.line_height();
    EXPECT_GT(lh, 10);
    // Each of the 10000 rows ends in a line break, so an empty last line makes 10001.
    EXPECT_NEAR(e.content_height(), 10001 * lh, lh);
    d.send(e, named(NamedKey::End, ctrl()));
    d.frame(e);
    // At the very end the scroll is about the content height less the 200 visible, which is why
    // the bound subtracts 200.
    EXPECT_GT(e.scroll_y(), 10000 * lh - 200);
    d.send(e, named(NamedKey::Home, ctrl()));
    // No frame is drawn after the key, so the scroll has to follow the caret while the event is
    // handled.
    EXPECT_EQ(e.scroll_y(), 0);
    d.send(e, named(NamedKey::PageDown));
    // Rows 0 to 9 are 37 characters long with their line break, so row 8 starts at 296 and a caret
    // past 300 is at least eight rows down.
    EXPECT_GT(e.caret(), 300u);
    velm_ui::event::WheelEvent wheel;
    wheel.unit = velm_ui::event::WheelEvent::Unit::Lines;
    wheel.dy = 2;
    wheel.position = {100, 100};
    const double before = e.scroll_y();
    EXPECT_TRUE(d.send(e, wheel));
    EXPECT_GT(e.scroll_y(), before);
}

TEST(CodeEditorDraw, FocusRingShowsOnlyWhileFocused) {
    Driver d;
    CodeEditor e = make_editor("select 1", {20, 20, 300, 120});
    const QColor focus =
        QColor::fromRgbF(d.theme().focus.red, d.theme().focus.green, d.theme().focus.blue);
    // The sampled pixel lies on the top edge of the rectangle, which starts at y = 20, and well
    // away from its corners.
    auto ring = [&](const QImage& img) { return QColor(img.pixel(150, 20)); };
    const QColor focused = ring(d.frame(e));
    e.set_focused(false);
    const QColor unfocused = ring(d.frame(e));
    // Only the distance to the theme's focus colour is compared, in red and blue, so the ring may
    // be blended with its surroundings and still pass.
    EXPECT_LT(std::abs(focused.blue() - focus.blue()) + std::abs(focused.red() - focus.red()),
              std::abs(unfocused.blue() - focus.blue()) + std::abs(unfocused.red() - focus.red()));
}

TEST(CodeEditorState, StateAccessibilityAndActions) {
    CodeEditor e = make_editor("ab\ncd");
    e.set_selection(1, 4);
    const auto state = e.get_state();
    ASSERT_TRUE(state.has_value());
    CodeEditor other = make_editor("ab\ncd");
    other.set_state(*state);
    EXPECT_EQ(other.anchor(), 1u);
    EXPECT_EQ(other.caret(), 4u);
    // State that cannot be read is ignored, and the selection restored before it stays in place.
    other.set_state("garbage");
    EXPECT_EQ(other.caret(), 4u);

    const auto node = e.accessibility();
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->role, velm_ui::a11y::Role::TextEditor);
    EXPECT_EQ(node->value, "ab\ncd");
    EXPECT_EQ(node->id, "sql-editor");
    EXPECT_TRUE(node->states.focused);

    velm_ui::a11y::ActionRequest set;
    set.kind = velm_ui::a11y::ActionKind::SetValue;
    set.value = "select 2";
    EXPECT_TRUE(e.perform_action(set));
    EXPECT_EQ(e.text(), "select 2");
    // Reading the flag also clears it, so one change is reported once.
    EXPECT_TRUE(e.take_dirty());
    EXPECT_FALSE(e.take_dirty());
}

}  // namespace

namespace {

// Frame by frame: the editor draws after every event, reusing cached lines; its last frame must
// be pixel for pixel what a fresh editor with the same text, selection and scroll draws.
TEST(CodeEditorDraw, CachedFramesMatchAFreshDraw) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "SELECT " + std::to_string(i) + ", 'x' FROM t; -- row\n";
    }
    // The steps mix edits, selections, undo and jumps between top and bottom. The typed quote
    // changes where SQL strings begin and end on its line, so a cached line that kept its old
    // colours would show up.
    const std::vector<velm_ui::event::Event> script = {
        named(NamedKey::Down),           text_key("a"),
        named(NamedKey::Right, shift()), named(NamedKey::Right, shift()),
        named(NamedKey::PageDown),       text_key("'"),
        named(NamedKey::Backspace),      named(NamedKey::Enter),
        named(NamedKey::Up, shift()),    text_key("z", ctrl()),
        named(NamedKey::End, ctrl()),    named(NamedKey::Home, ctrl_shift()),
        named(NamedKey::Down),           named(NamedKey::Down, shift()),
    };
    Driver d;
    CodeEditor e = make_editor(text, {10, 10, 390, 250});
    e.set_selection(0, 0);
    d.frame(e);
    for (const auto& ev : script) {
        d.send(e, ev);
        d.frame(e);
    }
    // The deep copy keeps these pixels whatever the driver does with its image when it draws the
    // next editor.
    const QImage cached = d.frame(e).copy();
    // This editor has drawn nothing yet, so it has no cached lines to reuse. It gets the same
    // rectangle and focus, since either would change the picture.
    CodeEditor fresh = make_editor(e.text(), {10, 10, 390, 250});
    fresh.set_selection(e.anchor(), e.caret());
    // The scroll is set after the selection, so that any scrolling the selection might cause does
    // not replace it.
    fresh.set_scroll_y(e.scroll_y());
    EXPECT_EQ(cached, d.frame(fresh));
}

}  // namespace
