// What each connection keeps on this machine only: paths that mean nothing on a collaborator's
// machine (the SSH key file, the TLS CA file, client certificate and key) and the SHA-256 of the
// server certificate the user accepted. A small JSON file in this machine's state folder, beside
// the remembered window sizes, maps connection ids to them; the accepted certificate itself is a
// PEM file in tls_pins/ beside it, written by the connect that finds the server presenting it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "engines/uuid.h"

namespace db_client::app {

struct LocalConnectionSettings {
    std::string ssh_key_file;
    std::string tls_ca_file;
    std::string tls_cert_file;
    std::string tls_key_file;
    std::string tls_pinned_sha256;
    bool operator==(const LocalConnectionSettings&) const = default;
};

class ConnectionLocalStore {
  public:
    explicit ConnectionLocalStore(std::filesystem::path file);
    // $XDG_STATE_HOME/<application id>/connection_settings.json
    static std::filesystem::path default_file();

    // Reads the file again (another window may have written it); a missing or damaged file
    // reads as empty. Key file paths kept before the other settings existed are read too.
    void reload();
    LocalConnectionSettings get(const db::Uuid& id) const;
    // Records the settings (all empty forgets the connection) and rewrites the file under a
    // temporary name; the message when it could not be written.
    std::optional<std::string> set(const db::Uuid& id, const LocalConnectionSettings& settings);
    // Where the connection's accepted certificate is kept once a connect has seen it.
    std::filesystem::path pin_file(const db::Uuid& id) const;
    // Records an accepted fingerprint; the certificate file of an earlier one goes.
    std::optional<std::string> pin(const db::Uuid& id, const std::string& sha256);
    std::optional<std::string> forget_pin(const db::Uuid& id);

  private:
    std::filesystem::path file_;
    std::map<std::string, LocalConnectionSettings> entries_;
};

}  // namespace db_client::app
