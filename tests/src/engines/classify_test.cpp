#include "engines/classify.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* sql;
    bool confirm;
};

class Classify : public testing::TestWithParam<Case> {};

TEST_P(Classify, NeedsConfirmation) {
    EXPECT_EQ(db::needs_confirmation(GetParam().sql), GetParam().confirm) << GetParam().sql;
}

INSTANTIATE_TEST_SUITE_P(
    Statements, Classify,
    testing::Values(
        // One plain statement, with or without its trailing semicolon.
        Case{"SELECT * FROM albums", false}, Case{"SELECT * FROM albums;", false},
        Case{"  select 1 ;  ;\n", false}, Case{"PRAGMA table_info(albums)", false},
        Case{"BEGIN", false}, Case{"explain query plan select 1", false},
        // Destructive keywords as whole words, any case.
        Case{"DROP TABLE albums;", true}, Case{"update t set a = 1", true},
        Case{"Insert into t values (1)", true}, Case{"delete from t", true},
        Case{"ALTER TABLE t ADD c", true}, Case{"create index i on t(a)", true},
        Case{"REPLACE INTO t VALUES (1)", true}, Case{"truncate t", true},
        Case{"MERGE INTO t USING s ON 1", true}, Case{"grant all on t to u", true},
        Case{"revoke all on t from u", true},
        Case{"SELECT * FROM t WHERE x = 1 OR 1 IN (SELECT 1) AND drop", true},
        // Words are runs of letters: underscores and digits split them.
        Case{"SELECT create_date FROM t", true}, Case{"SELECT x1update FROM t", true},
        Case{"SELECT created FROM t", false}, Case{"SELECT dropped, updates FROM t", false},
        // Several statements, or none.
        Case{"SELECT 1; SELECT 2", true}, Case{"", true}, Case{"   \n\t", true}, Case{";", true},
        Case{" ; ; ", true}, Case{"-- only a comment", true},
        Case{"/* only */ -- comments\n", true}, Case{"1 + 2", true}, Case{"'text'", true},
        // A common table expression may wrap a data change.
        Case{"WITH x AS (SELECT 1) SELECT * FROM x", true},
        Case{"  with x as (select 1) select * from x", true}, Case{"SELECT 1 WITH", false},
        // Quoted parts hide keywords and semicolons.
        Case{"SELECT 'DROP' AS x", false}, Case{"SELECT \"update\" FROM t", false},
        Case{"SELECT `delete` FROM t", false}, Case{"SELECT 'it''s'", false},
        Case{"SELECT 'a;b' FROM t", false}, Case{"SELECT 'it''s; drop'", false},
        Case{"SELECT \"a\"\"drop\" FROM t", false},
        // No backslash escaping: the quote after the backslash closes the part.
        Case{"SELECT 'a\\' drop", true},
        // Different quote characters do not close each other.
        Case{"SELECT \"it's\" FROM t", false}, Case{"SELECT 'x\"' , 'y' drop", true},
        // An unclosed quote runs to the end.
        Case{"SELECT 'unclosed ; drop table t", false},
        // Comments hide keywords and semicolons.
        Case{"SELECT 1 -- drop later", false}, Case{"SELECT 1 -- ; SELECT 2\n", false},
        Case{"SELECT 1 -- note\n; DELETE FROM t", true}, Case{"SELECT /* drop; */ 1", false},
        Case{"SELECT 1 /* unclosed drop", false}, Case{"SELECT /* a */ 1 /* b */; /* c */", false},
        // Comments do not nest: the first "*/" ends it.
        Case{"SELECT /* /* inner */ drop */ 1", true},
        // A comment opener inside quotes is just text; a quote inside a comment likewise.
        Case{"SELECT '--' ; DROP TABLE t", true}, Case{"SELECT 1 -- it's\n", false},
        Case{"SELECT '/*' , 1 */ drop", true},
        // A single "-" or "/" is ordinary.
        Case{"SELECT 4 - 2 / 1", false}, Case{"SELECT 1-/2", false},
        // The comment becomes a space, so the words either side stay apart.
        Case{"SEL/**/ECT 1", false}, Case{"DR/**/OP", false}, Case{"SELECT 1 --\nDROP", true}));

TEST(CleanedCopy, ReplacesQuotedPartsAndComments) {
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"a 'b' c", "a   c"},
        {"a 'it''s' c", "a   c"},
        {"a \"x\" `y` c", "a     c"},
        {"a 'open", "a  "},
        {"a -- c\nb", "a  b"},
        {"a -- c", "a "},
        {"a /* c */ b", "a   b"},
        {"a /* c", "a "},
        {"a - b / c", "a - b / c"},
        {"", ""},
        {"''", " "},
        {"'''", " "},
        {"''''", " "},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(db::cleaned_copy(row.in), row.out) << row.in;
    }
}

TEST(Classify, LeavesTextUnchangedAndIgnoresNonAsciiLetters) {
    // Letters outside ASCII separate words; white space other than ASCII is still white space.
    EXPECT_FALSE(db::needs_confirmation("SELECT 'x' AS \xc3\xa9t\xc3\xa9"));
    EXPECT_FALSE(db::needs_confirmation("SELECT 1;\xc2\xa0"));
    EXPECT_TRUE(
        db::needs_confirmation("SELECT \xc3\xa9"
                               "drop FROM t"));
    const std::string sql = "SELECT 'a' -- b\n";
    EXPECT_FALSE(db::needs_confirmation(sql));
    EXPECT_EQ(sql, "SELECT 'a' -- b\n");
}

}  // namespace
