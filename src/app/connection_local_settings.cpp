#include "app/connection_local_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/launch.h"
#include "ui/launch.h"

namespace db_client::app {

namespace {

using Field = std::string LocalConnectionSettings::*;
constexpr std::array<std::pair<const char*, Field>, 5> k_fields{{
    {"ssh_key_file", &LocalConnectionSettings::ssh_key_file},
    {"tls_ca_file", &LocalConnectionSettings::tls_ca_file},
    {"tls_cert_file", &LocalConnectionSettings::tls_cert_file},
    {"tls_key_file", &LocalConnectionSettings::tls_key_file},
    {"tls_pinned_sha256", &LocalConnectionSettings::tls_pinned_sha256},
}};

nlohmann::json read_json(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        return nullptr;
    }
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
}

bool is_empty(const LocalConnectionSettings& s) {
    return s == LocalConnectionSettings{};
}

}  // namespace

ConnectionLocalStore::ConnectionLocalStore(std::filesystem::path file) : file_(std::move(file)) {
    reload();
}

std::filesystem::path ConnectionLocalStore::default_file() {
    return velm_ui::launch::state_folder(k_application_id) / "connection_settings.json";
}

void ConnectionLocalStore::reload() {
    entries_.clear();
    const nlohmann::json parsed = read_json(file_);
    if (parsed.is_object()) {
        for (const auto& [id, object] : parsed.items()) {
            if (!object.is_object()) {
                continue;
            }
            LocalConnectionSettings s;
            for (const auto& [key, field] : k_fields) {
                if (auto it = object.find(key); it != object.end() && it->is_string()) {
                    s.*field = it->get<std::string>();
                }
            }
            entries_[id] = std::move(s);
        }
        return;
    }
    // The earlier file held only SSH key paths, id to path.
    const nlohmann::json older = read_json(file_.parent_path() / "ssh_key_files.json");
    if (older.is_object()) {
        for (const auto& [id, path] : older.items()) {
            if (path.is_string()) {
                entries_[id].ssh_key_file = path.get<std::string>();
            }
        }
    }
}

LocalConnectionSettings ConnectionLocalStore::get(const db::Uuid& id) const {
    const auto it = entries_.find(id.to_string());
    return it == entries_.end() ? LocalConnectionSettings{} : it->second;
}

std::optional<std::string> ConnectionLocalStore::set(const db::Uuid& id,
                                                     const LocalConnectionSettings& settings) {
    reload();
    if (is_empty(settings)) {
        entries_.erase(id.to_string());
    } else {
        entries_[id.to_string()] = settings;
    }
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, s] : entries_) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [name, field] : k_fields) {
            if (!(s.*field).empty()) {
                object[name] = s.*field;
            }
        }
        out[key] = std::move(object);
    }
    const std::string text = out.dump(2) + "\n";
    const std::string failed =
        "The connection's local settings could not be saved in " + file_.string();
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    const std::filesystem::path temporary = file_.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return failed;
    }
    const bool written =
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!written || std::rename(temporary.c_str(), file_.c_str()) != 0) {
        std::filesystem::remove(temporary, ec);
        return failed;
    }
    return std::nullopt;
}

std::filesystem::path ConnectionLocalStore::pin_file(const db::Uuid& id) const {
    return file_.parent_path() / "tls_pins" / (id.to_string() + ".pem");
}

std::optional<std::string> ConnectionLocalStore::pin(const db::Uuid& id,
                                                     const std::string& sha256) {
    const std::filesystem::path pem = pin_file(id);
    std::error_code ec;
    std::filesystem::remove(pem, ec);
    // The folder is the user's own: the certificates are public, but which servers they trust
    // is not everyone's business.
    if (::mkdir(pem.parent_path().c_str(), 0700) != 0 && errno != EEXIST) {
        return "The folder for pinned certificates could not be made: " +
               pem.parent_path().string();
    }
    reload();
    LocalConnectionSettings s = get(id);
    s.tls_pinned_sha256 = sha256;
    return set(id, s);
}

std::optional<std::string> ConnectionLocalStore::forget_pin(const db::Uuid& id) {
    std::error_code ec;
    std::filesystem::remove(pin_file(id), ec);
    if (ec) {
        return "The pinned certificate " + pin_file(id).string() + " could not be removed";
    }
    reload();
    LocalConnectionSettings s = get(id);
    s.tls_pinned_sha256.clear();
    return set(id, s);
}

}  // namespace db_client::app
