// Hooks the PostgreSQL relay into the runtime when the environment asks for it.
#pragma once

namespace velm_ui::app {
class App;
}

namespace db::sync {

// Sets the app's document relay when VELM_WORKSPACE_SYNC is set; nothing otherwise.
void install_from_environment(velm_ui::app::App& app);

}  // namespace db::sync
