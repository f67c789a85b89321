#include "ui/widgets/crdt_text_binding.h"

#include <gtest/gtest.h>

#include "crdt/document.h"
#include "ui/widgets/code_editor.h"
#include "widget_driver.h"

namespace {

using namespace velm_test;
using velm_ui::widget::code_editor::CodeEditor;

// Two replicas of the workspace document: typing in the editor bound to one reaches the other
// through the change exchange, and the other's edits reach the editor at its next pull.
TEST(CrdtTextBinding, EditorWritesSplicesAndPullsMergedEdits) {
    velm_crdt::Document mine;
    auto text = mine.put_object(velm_crdt::k_root, "sql", velm_crdt::Kind::Text);
    ASSERT_TRUE(text.ok());
    ASSERT_TRUE(mine.splice_text(text.value(), 0, 0, "select 1").ok());
    mine.commit();
    auto theirs = velm_crdt::Document::load(mine.save());
    ASSERT_TRUE(theirs.ok());

    Driver d;
    CodeEditor e = CodeEditor::local().with_id("sql-editor");
    e.set_rect({0, 0, 300, 100});
    e.set_focused(true);
    e.bind_text(mine, text.value());
    e.pull();
    EXPECT_EQ(e.text(), "select 1");
    e.set_selection(8, 8);
    d.type(e, ", '");
    d.send(e, text_key("é"));
    d.send(e, text_key("😀"));
    d.type(e, "'");
    EXPECT_EQ(mine.text(text.value()), "select 1, 'é😀'");
    mine.commit();

    // Rebinding to the same object at the next sync keeps the caret.
    e.bind_text(mine, text.value());
    EXPECT_EQ(e.caret(), 14u);

    ASSERT_TRUE(theirs.value().splice_text(text.value(), 0, 0, "-- note\n").ok());
    theirs.value().commit();
    ASSERT_TRUE(mine.apply_changes(theirs.value().changes_since({})).ok());
    e.pull();
    EXPECT_EQ(e.text(), "-- note\nselect 1, 'é😀'");
    EXPECT_EQ(e.caret(), 22u);
    EXPECT_EQ(e.text(), mine.text(text.value()));
}

}  // namespace
