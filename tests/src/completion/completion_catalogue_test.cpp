// The editor's completion fed from a real session on a SQLite file: the index is rebuilt only
// when the catalogue changes, and statements that create and drop tables change what an open
// popup lists under the user's hands (the selection kept while its name is still there).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/editor_completion.h"
#include "engines/session.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/widgets/code_editor.h"
#include "ui/widgets/completion_popup.h"

namespace {

namespace fs = std::filesystem;
using velm_ui::widget::code_editor::CodeEditor;

std::vector<std::string> labels(const CodeEditor& editor) {
    std::vector<std::string> out;
    if (editor.completion_open()) {
        for (const auto& item : editor.completion_popup().proposal().items)
            out.push_back(item.label);
    }
    return out;
}

void type(CodeEditor& editor, std::string_view text) {
    velm_ui::text_render::TextRenderer renderer;
    const velm_ui::theme::Theme theme = velm_ui::theme::Theme::light();
    for (char c : text) {
        velm_ui::event::KeyEvent key;
        key.text = std::string(1, c);
        velm_ui::widget::EventCtx ctx{renderer, theme, 1.0, velm_ui::widget::Clock::now()};
        editor.handle_event(key, ctx);
    }
}

void run(db::Session& session, const std::string& sql) {
    session.run(sql);
    session.wait();
    ASSERT_NE(session.status().kind, db::StatusKind::Error) << session.status().text;
}

TEST(CompletionCatalogue, AnOpenPopupFollowsTheCatalogue) {
    const fs::path dir =
        fs::temp_directory_path() / ("completion_catalogue_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    db::Session session;
    db::ConnectionRecord record;
    record.id = db::Uuid::random_v4();
    record.name = "local";
    record.engine = db::Engine::Sqlite;
    record.file_path = (dir / "c.sqlite").string();
    session.add_connection_local(record);
    session.wait();
    ASSERT_TRUE(session.connected()) << session.status().text;
    run(session, "CREATE TABLE albums (album_id INTEGER, title TEXT)");

    CodeEditor editor = CodeEditor::local().with_id("sql-editor");
    editor.set_rect({0, 0, 400, 200});
    editor.set_focused(true);
    db_client::app::EditorCompletion completion;
    completion.attach(editor);
    EXPECT_TRUE(completion.sync(session, editor));
    EXPECT_FALSE(completion.sync(session, editor)) << "rebuilt without a new catalogue";

    type(editor, "SELECT * FROM al");
    EXPECT_EQ(labels(editor), (std::vector<std::string>{"albums"}));

    run(session, "CREATE TABLE alpha (a INTEGER)");
    EXPECT_TRUE(completion.sync(session, editor));
    EXPECT_EQ(labels(editor), (std::vector<std::string>{"alpha", "albums"}));
    EXPECT_EQ(editor.completion_popup().selected_item()->label, "albums");

    run(session, "DROP TABLE albums");
    EXPECT_TRUE(completion.sync(session, editor));
    EXPECT_EQ(labels(editor), (std::vector<std::string>{"alpha"}));

    run(session, "DROP TABLE alpha");
    EXPECT_TRUE(completion.sync(session, editor));
    EXPECT_FALSE(editor.completion_open());
    EXPECT_EQ(editor.text(), "SELECT * FROM al");
    // A new table is found by the next keystroke without any query of its own.
    run(session, "CREATE TABLE albums_2024 (x INTEGER)");
    completion.sync(session, editor);
    type(editor, "b");
    EXPECT_EQ(labels(editor), (std::vector<std::string>{"albums_2024"}));
    fs::remove_all(dir);
}

}  // namespace
