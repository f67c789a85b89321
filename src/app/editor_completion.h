// Keeps the SQL editor's completion fed: one source for the window's editor, and a new name
// index whenever the session's catalogue (or the active connection's engine) changed. Building
// happens at document synchronisation, never while a key is handled.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "app/sql_completion_source.h"
#include "engines/session.h"
#include "ui/widgets/code_editor.h"

namespace db_client::app {

class EditorCompletion {
  public:
    EditorCompletion();
    void attach(velm_ui::widget::code_editor::CodeEditor& editor);
    // Rebuilds the index when the catalogue or the engine changed, and lets an open popup show
    // the new names; true when it rebuilt.
    bool sync(const db::Session& session, velm_ui::widget::code_editor::CodeEditor& editor);
    const SqlCompletionSource& source() const { return *source_; }

  private:
    std::shared_ptr<SqlCompletionSource> source_;
    std::optional<std::pair<std::uint64_t, std::optional<db::Engine>>> built_for_;
};

}  // namespace db_client::app
