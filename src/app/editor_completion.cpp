#include "app/editor_completion.h"

#include "completion/name_index.h"

namespace db_client::app {

EditorCompletion::EditorCompletion() : source_(std::make_shared<SqlCompletionSource>()) {}

void EditorCompletion::attach(velm_ui::widget::code_editor::CodeEditor& editor) {
    editor.set_completion_source(source_);
}

bool EditorCompletion::sync(const db::Session& session,
                            velm_ui::widget::code_editor::CodeEditor& editor) {
    const db::ConnectionRecord* active = session.active_record();
    const std::optional<db::Engine> engine =
        active ? std::optional<db::Engine>(active->engine) : std::nullopt;
    const std::pair<std::uint64_t, std::optional<db::Engine>> now{session.catalog_generation(),
                                                                  engine};
    if (built_for_ == now) {
        return false;
    }
    built_for_ = now;
    auto index = std::make_shared<const db::completion::NameIndex>(
        db::completion::NameIndex::build(session.catalog()));
    source_->set_index(std::move(index), engine.value_or(db::Engine::Sqlite));
    editor.refresh_completion();
    return true;
}

}  // namespace db_client::app
