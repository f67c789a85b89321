#include "app/ssh_key_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/launch.h"
#include "ui/launch.h"

namespace db_client::app {

SshKeyFiles::SshKeyFiles(std::filesystem::path file) : file_(std::move(file)) {
    reload();
}

std::filesystem::path SshKeyFiles::default_file() {
    return velm_ui::launch::state_folder(k_application_id) / "ssh_key_files.json";
}

void SshKeyFiles::reload() {
    paths_.clear();
    std::ifstream in(file_);
    if (!in) {
        return;
    }
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (!parsed.is_object()) {
        return;
    }
    for (const auto& [id, path] : parsed.items()) {
        if (path.is_string()) {
            paths_[id] = path.get<std::string>();
        }
    }
}

std::string SshKeyFiles::get(const db::Uuid& id) const {
    const auto it = paths_.find(id.to_string());
    return it == paths_.end() ? std::string() : it->second;
}

std::optional<std::string> SshKeyFiles::set(const db::Uuid& id, const std::string& path) {
    reload();
    if (path.empty()) {
        paths_.erase(id.to_string());
    } else {
        paths_[id.to_string()] = path;
    }
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : paths_) {
        out[key] = value;
    }
    const std::string text = out.dump(2) + "\n";
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    const std::filesystem::path temporary = file_.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return "The SSH key file setting could not be saved in " + file_.string();
    }
    const bool written =
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!written || std::rename(temporary.c_str(), file_.c_str()) != 0) {
        std::filesystem::remove(temporary, ec);
        return "The SSH key file setting could not be saved in " + file_.string();
    }
    return std::nullopt;
}

}  // namespace db_client::app
