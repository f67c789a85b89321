// How a server connection reaches its database through an SSH server. Host, port, user and the
// method travel with the shared profile; the key file path is kept per machine; the password or
// passphrase lives in memory only, like the database password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace db {

enum class SshAuth { Agent, KeyFile, Password };

// "agent", "key_file", "password" as stored; unknown text reads as the agent.
std::string_view ssh_auth_id(SshAuth auth);
SshAuth ssh_auth_from_text(std::string_view text);
// "agent", "key file", "password" as named in messages.
std::string_view ssh_auth_display_name(SshAuth auth);

inline constexpr std::uint16_t k_default_ssh_port = 22;

struct SshSettings {
    bool enabled = false;
    std::string host;
    std::uint16_t port = k_default_ssh_port;
    std::string user;
    SshAuth auth = SshAuth::Agent;
    std::string key_file;  // local to this machine, never in the shared document
    std::string secret;    // password or key passphrase: never written anywhere, never logged
    // The "SHA256:…" fingerprint the user accepted for a host not yet in known_hosts. The key is
    // added only if the server presents exactly that key on the next connect.
    std::string accepted_fingerprint;
};

// What an unknown host showed, for the question put to the user.
struct UnknownHostKey {
    std::string host;  // as typed, with ":port" when not 22
    std::string key_type;
    std::string fingerprint;
};

// "The SSH connection to {host} was lost", and whether a message is that one: the statement
// failed because the tunnel went, so the connection is no longer open.
std::string tunnel_lost_message(std::string_view host_label);
bool is_tunnel_lost_message(std::string_view message);

// The message of a connect that met an unknown host key, and the reverse: the session finds the
// key type and fingerprint to ask about in the message it received.
std::string unknown_host_key_message(const UnknownHostKey& key);
std::optional<UnknownHostKey> unknown_host_key_in(std::string_view message);

}  // namespace db
