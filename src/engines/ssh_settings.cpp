#include "engines/ssh_settings.h"

namespace db {

namespace {

constexpr std::string_view k_unknown_prefix = "The SSH server ";
constexpr std::string_view k_unknown_middle = " is not known yet. Its ";
constexpr std::string_view k_fingerprint_middle = " key fingerprint is ";
constexpr std::string_view k_unknown_suffix = ". Accept it only if it is the server's key.";

}  // namespace

std::string_view ssh_auth_id(SshAuth auth) {
    switch (auth) {
        case SshAuth::Agent:
            return "agent";
        case SshAuth::KeyFile:
            return "key_file";
        case SshAuth::Password:
            return "password";
    }
    return {};
}

SshAuth ssh_auth_from_text(std::string_view text) {
    if (text == "key_file") {
        return SshAuth::KeyFile;
    }
    if (text == "password") {
        return SshAuth::Password;
    }
    return SshAuth::Agent;
}

std::string_view ssh_auth_display_name(SshAuth auth) {
    switch (auth) {
        case SshAuth::Agent:
            return "agent";
        case SshAuth::KeyFile:
            return "key file";
        case SshAuth::Password:
            return "password";
    }
    return {};
}

std::string tunnel_lost_message(std::string_view host_label) {
    return "The SSH connection to " + std::string(host_label) + " was lost";
}

bool is_tunnel_lost_message(std::string_view message) {
    return message.starts_with("The SSH connection to ") && message.ends_with(" was lost");
}

std::string unknown_host_key_message(const UnknownHostKey& key) {
    std::string out(k_unknown_prefix);
    out += key.host;
    out += k_unknown_middle;
    out += key.key_type;
    out += k_fingerprint_middle;
    out += key.fingerprint;
    out += k_unknown_suffix;
    return out;
}

std::optional<UnknownHostKey> unknown_host_key_in(std::string_view message) {
    if (!message.starts_with(k_unknown_prefix) || !message.ends_with(k_unknown_suffix)) {
        return std::nullopt;
    }
    message.remove_prefix(k_unknown_prefix.size());
    message.remove_suffix(k_unknown_suffix.size());
    const std::size_t middle = message.rfind(k_unknown_middle);
    if (middle == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = message.substr(middle + k_unknown_middle.size());
    const std::size_t fp = rest.find(k_fingerprint_middle);
    if (fp == std::string_view::npos) {
        return std::nullopt;
    }
    UnknownHostKey key;
    key.host = std::string(message.substr(0, middle));
    key.key_type = std::string(rest.substr(0, fp));
    key.fingerprint = std::string(rest.substr(fp + k_fingerprint_middle.size()));
    if (!key.fingerprint.starts_with("SHA256:")) {
        return std::nullopt;
    }
    return key;
}

}  // namespace db
