// Shared set-up of the application core's tests: launch arguments, the sample window, a
// scratch folder, and a registry holding the collaborative-action decoder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/registry.h"
#include "app/db_client_app.h"
#include "app/launch.h"
#include "doc/db_action_codec.h"
#include "ui/launch.h"

namespace db_client::app::testing {

inline velm_ui::launch::LaunchArgs launch_args(std::vector<std::string> flags,
                                               std::optional<std::uint32_t> width = std::nullopt) {
    velm_ui::launch::LaunchArgs args;
    args.argv.push_back("db-client");
    for (const std::string& flag : flags) {
        args.argv.push_back(flag);
    }
    // As the runtime does: recognised flags in descriptor order.
    for (std::string_view known : k_launch_flags) {
        for (const std::string& flag : flags) {
            if (flag == known) {
                args.present_flags.emplace_back(known);
                break;
            }
        }
    }
    args.width = width;
    return args;
}

// The default launch without any variable.
inline std::unique_ptr<DbClientApp> sample_app() {
    return build_default_workspace(LaunchMode::Default, {}, {});
}

inline const velm_actions::action::Registry& action_registry() {
    static const velm_actions::action::Registry registry = [] {
        velm_actions::action::Registry r;
        db::register_db_action_decoder(r);
        return r;
    }();
    return registry;
}

// A SQLite connection whose file lies in a folder that does not exist: connecting fails.
inline db::ConnectionRecord unreachable_sqlite_record() {
    db::ConnectionRecord record;
    record.id = db::Uuid::random_v4();
    record.name = "Unreachable";
    record.engine = db::Engine::Sqlite;
    record.file_path = "/nonexistent-db-client-folder/x.sqlite";
    return record;
}

class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "db-app-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace db_client::app::testing
