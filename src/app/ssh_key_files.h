// Where each connection's SSH key file lives on this machine. The path means nothing on a
// collaborator's machine, so it stays out of the shared document: a small JSON file in this
// machine's state folder, beside the remembered window sizes, maps connection ids to paths.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "engines/uuid.h"

namespace db_client::app {

class SshKeyFiles {
  public:
    explicit SshKeyFiles(std::filesystem::path file);
    // $XDG_STATE_HOME/<application id>/ssh_key_files.json
    static std::filesystem::path default_file();

    // Reads the file again (another window may have written it); a missing or damaged file
    // reads as empty.
    void reload();
    std::string get(const db::Uuid& id) const;
    // Records the path (an empty one forgets it) and rewrites the file under a temporary name;
    // the message when it could not be written.
    std::optional<std::string> set(const db::Uuid& id, const std::string& path);

  private:
    std::filesystem::path file_;
    std::map<std::string, std::string> paths_;
};

}  // namespace db_client::app
