/*
 * Checks the SQL line scanner on plain strings, then through the highlighter that stores its spans
 * with the blocks of a text document. The scanner takes a state and a list of tags that carry over
 * from one line to the next, so lines must be scanned in order, starting from state -1 and an
 * empty list. The random test uses such a full scan as the reference for the spans kept after each
 * edit.
 */
#include "ui/widgets/sql_highlighter.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ui/widgets/line_cache.h"
#include "ui/widgets/text_model.h"

namespace {

using velm_ui::widget::scan_sql_line;
using velm_ui::widget::SqlToken;

// One letter per character: k keyword, s string, n number, c comment, . plain.
std::string classes(const std::vector<std::string>& lines) {
    std::string out;
    int state = -1;
    std::vector<QString> tags;
    for (const std::string& line : lines) {
        const QString s = QString::fromStdString(line);
        // The row is as long as the QString, not the UTF-8 input, because span offsets count
        // UTF-16 units.
        std::string row(static_cast<size_t>(s.size()), '.');
        for (const auto& span : scan_sql_line(s, state, tags)) {
            const char c = span.token == SqlToken::Keyword  ? 'k'
                           : span.token == SqlToken::String ? 's'
                           : span.token == SqlToken::Number ? 'n'
                                                            : 'c';
            for (int i = span.start; i < span.start + span.length; ++i) {
                row[static_cast<size_t>(i)] = c;
            }
        }
        if (!out.empty()) {
            out += '|';
        }
        out += row;
    }
    return out;
}

TEST(SqlHighlighter, ClassifiesTokens) {
    struct Case {
        std::vector<std::string> lines;
        std::string want;
    };
    // Digits inside a name (x1, col2) stay plain, a doubled quote does not end a string, and
    // double-quoted names are not keywords. Comments, quotes and dollar quotes run on over line
    // ends. In the $fn$ case the inner $x$ is only text, as just the same tag closes the string.
    const Case cases[] = {
        {{"select 1"}, "kkkkkk.n"},
        {{"SELECT x1 FROM t"}, "kkkkkk....kkkk.."},
        {{"a = 'it''s'"}, "....sssssss"},
        {{"x -- note"}, "..ccccccc"},
        {{"1.5e3 .5 0x1F"}, "nnnnn.nn.nnnn"},
        {{"col2"}, "...."},
        {{"/* a", "b */ select"}, "cccc|cccc.kkkkkk"},
        {{"'open", "still' 2"}, "sssss|ssssss.n"},
        {{"$$ body", "end $$ 1"}, "sssssss|ssssss.n"},
        {{"$fn$ a $x$ b $fn$ from"}, "sssssssssssssssss.kkkk"},
        {{"\"select\" from"}, ".........kkkk"},
        {{"# mysql comment"}, "ccccccccccccccc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.front());
        EXPECT_EQ(classes(c.lines), c.want);
    }
}

// The spans live with the blocks; an edit that opens a comment recolours the following lines
// too, and closing it again restores them.
TEST(SqlHighlighter, KeepsSpansWithBlocksAndCarriesStateAcrossLines) {
    velm_ui::widget::TextModel model(true);
    // Attached before the text is set, so the first set_text already fills the spans.
    velm_ui::widget::SqlHighlighter highlighter(&model.document());
    model.set_text(QStringLiteral("select 'a'\nselect 2"));
    EXPECT_EQ(model.document().documentLayout(), &model.layout()) << "no default layout was made";
    // The auto return type makes this a copy, so each call gives the spans as they stand after the
    // latest edit.
    auto spans = [&](int block) {
        QTextBlock b = model.document().findBlockByNumber(block);
        return velm_ui::widget::block_data(b)->spans;
    };
    ASSERT_EQ(spans(0).size(), 2u);
    EXPECT_EQ(spans(0)[0].token, SqlToken::Keyword);
    // In select 'a' the keyword fills 0 to 5 and the space is 6, so the string starts at 7.
    EXPECT_EQ(spans(0)[1].start, 7);
    EXPECT_EQ(spans(1)[0].token, SqlToken::Keyword);

    // An opener at the very start turns the second line into one comment span although that line
    // was not edited. Undo must bring back its keyword and number.
    model.set_caret(0, false);
    model.insert(QStringLiteral("/*"), false);
    ASSERT_EQ(spans(1).size(), 1u);
    EXPECT_EQ(spans(1)[0].token, SqlToken::Comment);
    model.undo();
    ASSERT_EQ(spans(1).size(), 2u);
    EXPECT_EQ(spans(1)[0].token, SqlToken::Keyword);
}

// Random edits against a model: after each one the spans kept with the blocks equal a scan of
// the whole text from its first line.
TEST(SqlHighlighter, IncrementalRescanMatchesAFullScan) {
    // Setting VELM_TEST_SEED to the seed shown in a failure message replays the same edits.
    const char* fixed = std::getenv("VELM_TEST_SEED");
    const unsigned seed = fixed != nullptr ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10))
                                           : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    velm_ui::widget::TextModel model(true);
    velm_ui::widget::SqlHighlighter highlighter(&model.document());
    model.set_text(QStringLiteral("select 1;\n-- x\n'a'\n$$ b $$\n"));
    // Mostly openers and closers, so that single edits often change the state of many later lines.
    // Two different dollar tags let one quote appear inside another.
    const QString pieces[] = {"/*", "*/", "'", "$$", "\n", "select", " 42", "--", "x", "$t$"};
    for (int step = 0; step < 300; ++step) {
        const int len = model.length();
        // The + 1 makes the end of the text a possible position and keeps the modulus above zero
        // when the text is empty.
        const int pos = static_cast<int>(rng() % static_cast<unsigned>(len + 1));
        if (rng() % 3 == 0 && len > 0) {
            model.set_caret(pos, false);
            model.backspace(false);
        } else {
            model.set_caret(pos, false);
            model.insert(pieces[rng() % std::size(pieces)], false);
        }
        // The reference scan restarts from the first block after each step, so it owes nothing to
        // earlier edits.
        int state = -1;
        std::vector<QString> tags;
        int n = 0;
        for (QTextBlock b = model.document().begin(); b.isValid(); b = b.next(), ++n) {
            const auto want = scan_sql_line(b.text(), state, tags);
            // Stopping at the first mismatch makes the message name the edit that caused it. Empty
            // blocks are read too, so they also need block data.
            ASSERT_EQ(velm_ui::widget::block_data(b)->spans, want)
                << "block " << n << " after step " << step;
        }
    }
}

}  // namespace
