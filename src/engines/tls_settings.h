// How one connection uses TLS. The mode travels with the shared profile; the file paths and the
// pinned certificate are the machine's own and never enter the shared document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace db {

enum class TlsMode { Disable, Prefer, Require, VerifyCa, VerifyFull };

// "disable", "prefer", "require", "verify-ca", "verify-full" (libpq's words).
std::string_view tls_mode_id(TlsMode mode);
std::optional<TlsMode> tls_mode_from_id(std::string_view id);

struct TlsSettings {
    // Unset: the client library's own defaults (libpq's PGSSLMODE or "prefer"), as before the
    // profile could say.
    std::optional<TlsMode> mode;
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
    // A PEM file holding the one server certificate the user accepted, and its SHA-256.
    std::string pinned_cert_file;
    std::string pinned_sha256;
    // The name verify-full checks when the connection goes to another address than the one
    // typed (an SSH tunnel's local end); empty: the host connected to.
    std::string server_name;

    TlsMode effective_mode() const { return mode.value_or(TlsMode::Prefer); }
    bool pinned() const { return !pinned_cert_file.empty(); }
    // A pin stands in for a CA on prefer and require connections without one.
    bool pin_applies() const;
    // Whether the server is known to be who it claims before any credential is sent.
    bool server_verified() const;
};

}  // namespace db
