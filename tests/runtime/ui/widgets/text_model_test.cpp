#include "ui/widgets/text_model.h"

#include <gtest/gtest.h>

#include "ui/widgets/text_util.h"
#include "ui/widgets/undo_history.h"

namespace {

using velm_ui::widget::diff_texts;
using velm_ui::widget::EditKind;
using velm_ui::widget::TextModel;
using velm_ui::widget::UndoHistory;

// One local edit at `pos`, then a remote change; the undo entry either moves or the history goes.
TEST(UndoHistory, RemoteChangesMoveOrClearEntries) {
    struct Case {
        const char* name;
        int remote_pos, remote_remove, remote_insert;
        bool kept;
        int want_pos;
    };
    const Case cases[] = {
        {"insert before", 0, 0, 3, true, 13},        {"delete before", 2, 4, 0, true, 6},
        {"insert right after", 12, 0, 2, true, 10},  {"insert far after", 40, 0, 2, true, 10},
        {"insert at its start", 10, 0, 1, true, 11}, {"delete over it", 9, 3, 0, false, 0},
        {"replace inside", 11, 1, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UndoHistory h;
        h.record(10, "", "ab", EditKind::Typing);
        h.transform(c.remote_pos, c.remote_remove, c.remote_insert);
        ASSERT_EQ(h.can_undo(), c.kept);
        if (c.kept) {
            EXPECT_EQ(h.take_undo().pos, c.want_pos);
        }
    }
}

TEST(UndoHistory, OlderEntriesSeeTheRemoteChangeInTheirOwnCoordinates) {
    // "x" typed at 30, then "yyyy" typed at 10; a remote insert at 33 (after both) must not move
    // the entry at 30 once the newer entry is undone first.
    UndoHistory h;
    h.record(30, "", "x", EditKind::Other);
    h.record(10, "", "yyyy", EditKind::Other);
    h.transform(36, 0, 1);
    EXPECT_EQ(h.take_undo().pos, 10);
    EXPECT_EQ(h.take_undo().pos, 30);
    // Redo entries are carried forward the same way.
    h.transform(0, 0, 2);
    EXPECT_EQ(h.take_redo().pos, 32);
    EXPECT_EQ(h.take_redo().pos, 12);
}

TEST(TextModel, StoredFormKeepsPositionsOneToOne) {
    // A carriage return or paragraph separator in the stored text must not become a line break
    // in the document, or every later splice position would be off by one.
    TextModel m(true);
    const QString stored = QString::fromUtf8("a\r\nb\u2029c");
    m.set_text(stored);
    EXPECT_EQ(m.length(), stored.size());
    EXPECT_EQ(m.text().toUtf8().toStdString().substr(0, 4), "a\r\nb");
    EXPECT_EQ(m.document().blockCount(), 2);
}

TEST(TextModel, ScalarOffsetsCountAstralCharactersOnce) {
    TextModel m(true);
    m.set_text(QString::fromUtf8("a\U0001F600\nb\U0001F600c"));
    EXPECT_EQ(m.to_scalar(3), 2u);   // after the first emoji
    EXPECT_EQ(m.to_scalar(4), 3u);   // after the line break
    EXPECT_EQ(m.from_scalar(5), 7);  // before "c"
    EXPECT_EQ(m.from_scalar(99), m.length());
}

TEST(TextDiff, SpansNeverSplitSurrogatePairs) {
    struct Case {
        const char* from;
        const char* to;
        int pos, remove;
        const char* insert;
    };
    const Case cases[] = {
        {"abc", "abc", 3, 0, ""}, {"abc", "aXc", 1, 1, "X"},
        {"", "new", 0, 0, "new"}, {"old", "", 0, 3, ""},
        {"aaa", "aa", 2, 1, ""},  {"\U0001F600", "\U0001F601", 0, 2, "\U0001F601"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        const auto d = diff_texts(QString::fromUtf8(c.from), QString::fromUtf8(c.to));
        EXPECT_EQ(d.pos, c.pos);
        EXPECT_EQ(d.remove, c.remove);
        EXPECT_EQ(d.insert, QString::fromUtf8(c.insert));
    }
}

TEST(TextModel, SingleLineTurnsLineBreaksIntoSpaces) {
    TextModel m(false);
    m.insert(QStringLiteral("a\nb\r\nc"), false);
    EXPECT_EQ(m.text(), QStringLiteral("a b c"));
}

}  // namespace
