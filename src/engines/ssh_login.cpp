#include "engines/ssh_login_internal.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engines/connect_abort.h"
#include "engines/live_connection.h"
#include "engines/tcp_connect.h"

namespace db {

namespace {

void init_libssh_once() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

// OpenSSH's own rule: $HOME, else the password database.
std::string user_ssh_dir() {
    const char* home = std::getenv("HOME");
    std::string dir;
    if (home != nullptr && *home != '\0') {
        dir = home;
    } else {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
            dir = found->pw_dir;
        }
    }
    return dir + "/.ssh";
}

// The key file of the profile, else the first of OpenSSH's default identities that exists: a
// profile shared from another machine carries no path for this one.
std::string key_file_for(const SshSettings& ssh) {
    if (!ssh.key_file.empty()) {
        return ssh.key_file;
    }
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
        const std::string path = user_ssh_dir() + "/" + name;
        if (::access(path.c_str(), R_OK) == 0) {
            return path;
        }
    }
    return {};
}

struct ServerKey {
    std::string type;
    std::string fingerprint;
};

Outcome<ServerKey> server_key(ssh_session session) {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK) {
        return Error{std::string("The SSH server sent no host key: ") + ssh_get_error(session)};
    }
    SshKeyPtr key(raw);
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0) {
        return Error{"The SSH server's host key could not be hashed"};
    }
    SshText text(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length));
    ssh_clean_pubkey_hash(&hash);
    if (!text) {
        return Error{"The SSH server's host key could not be hashed"};
    }
    std::string type = ssh_key_type_to_char(ssh_key_type(key.get()));
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // "SSH-ED25519" reads as OpenSSH shows it: "ED25519".
    if (type.starts_with("SSH-")) {
        type.erase(0, 4);
    }
    return ServerKey{std::move(type), text.get()};
}

std::optional<std::string> check_host_key(ssh_session session, const SshSettings& ssh) {
    const std::string label = ssh_host_label(ssh);
    Outcome<ServerKey> key = server_key(session);
    if (!key) {
        return key.error();
    }
    switch (ssh_session_is_known_server(session)) {
        case SSH_KNOWN_HOSTS_OK:
            return std::nullopt;
        case SSH_KNOWN_HOSTS_CHANGED:
        case SSH_KNOWN_HOSTS_OTHER:
            return "The SSH host key of " + label + " has changed (now " + key.value().type + " " +
                   key.value().fingerprint +
                   "). Someone may be intercepting the connection; nothing was sent. If the key "
                   "was replaced on purpose, remove the old entry from known_hosts.";
        case SSH_KNOWN_HOSTS_NOT_FOUND:
        case SSH_KNOWN_HOSTS_UNKNOWN:
            if (!ssh.accepted_fingerprint.empty() &&
                ssh.accepted_fingerprint == key.value().fingerprint) {
                if (ssh_session_update_known_hosts(session) != SSH_OK) {
                    return "The SSH host key of " + label +
                           " could not be added to known_hosts: " + ssh_get_error(session);
                }
                return std::nullopt;
            }
            return unknown_host_key_message({label, key.value().type, key.value().fingerprint});
        case SSH_KNOWN_HOSTS_ERROR:
            return "The known_hosts files could not be read: " +
                   std::string(ssh_get_error(session));
    }
    return "The SSH host key of " + label + " could not be checked";
}

std::string refused(const SshSettings& ssh, std::string_view what) {
    return "The SSH server " + ssh_host_label(ssh) + " refused " + std::string(what) + " for " +
           (ssh.user.empty() ? std::string("this user") : ssh.user);
}

std::optional<std::string> authenticate(ssh_session session, const SshSettings& ssh) {
    // "none" first: it tells the server who logs in, and a few servers need nothing more.
    int rc = ssh_userauth_none(session, nullptr);
    if (rc == SSH_AUTH_SUCCESS) {
        return std::nullopt;
    }
    if (rc == SSH_AUTH_ERROR) {
        return "The SSH login to " + ssh_host_label(ssh) + " failed: " + ssh_get_error(session);
    }
    switch (ssh.auth) {
        case SshAuth::Agent: {
            const char* socket = std::getenv("SSH_AUTH_SOCK");
            if (socket == nullptr || *socket == '\0') {
                return std::string("No SSH agent is running (SSH_AUTH_SOCK is not set)");
            }
            rc = ssh_userauth_agent(session, nullptr);
            if (rc != SSH_AUTH_SUCCESS) {
                return refused(ssh, "every key of the SSH agent");
            }
            return std::nullopt;
        }
        case SshAuth::KeyFile: {
            const std::string key_file = key_file_for(ssh);
            if (key_file.empty()) {
                return std::string(
                    "No SSH key file is set for this connection on this machine, and there is "
                    "no ~/.ssh/id_ed25519, id_ecdsa or id_rsa");
            }
            ssh_key raw = nullptr;
            rc = ssh_pki_import_privkey_file(key_file.c_str(),
                                             ssh.secret.empty() ? nullptr : ssh.secret.c_str(),
                                             nullptr, nullptr, &raw);
            if (rc == SSH_EOF) {
                return "The SSH key file " + key_file + " could not be read";
            }
            if (rc != SSH_OK) {
                return "The SSH key file " + key_file +
                       " could not be opened (wrong passphrase, or not a private key)";
            }
            SshKeyPtr key(raw);
            rc = ssh_userauth_publickey(session, nullptr, key.get());
            if (rc != SSH_AUTH_SUCCESS) {
                return refused(ssh, "the key file " + key_file);
            }
            return std::nullopt;
        }
        case SshAuth::Password:
            rc = ssh_userauth_password(session, nullptr, ssh.secret.c_str());
            if (rc != SSH_AUTH_SUCCESS) {
                return refused(ssh, "the password");
            }
            return std::nullopt;
    }
    return std::string("Unknown SSH authentication method");
}

}  // namespace

std::string ssh_host_label(const SshSettings& ssh) {
    if (ssh.port == k_default_ssh_port || ssh.port == 0) {
        return ssh.host;
    }
    return ssh.host + ":" + std::to_string(ssh.port);
}

WatchedSocket::WatchedSocket(const ConnectAbort* abort, int fd)
    : abort_(abort), fd_(fd), watching_(true) {
    if (abort_ != nullptr && fd_ >= 0) {
        watching_ = abort_->watch(fd_);
    }
}

WatchedSocket::~WatchedSocket() {
    if (abort_ != nullptr && fd_ >= 0) {
        abort_->forget(fd_);
    }
}

Outcome<SshSessionPtr> ssh_login(const SshSettings& ssh, const ConnectAbort* abort) {
    init_libssh_once();
    if (ssh.host.empty()) {
        return Error{"No SSH host is set for this connection"};
    }
    SshSessionPtr session(ssh_new());
    if (!session) {
        return Error{"The SSH client could not allocate a session"};
    }
    ssh_session s = session.get();
    const unsigned int port = ssh.port == 0 ? k_default_ssh_port : ssh.port;
    const long timeout_s = 10;
    // The user's ssh_config is not read: a ProxyCommand there would start a child process, and
    // what the profile says is what is used.
    const bool process_config = false;
    const std::string known_hosts = user_ssh_dir() + "/known_hosts";
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &process_config);
    ssh_options_set(s, SSH_OPTIONS_HOST, ssh.host.c_str());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout_s);
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known_hosts.c_str());
    // Statements are small request-and-answer exchanges: Nagle's delay would add up to a
    // delayed-ACK time to each of them.
    const int nodelay = 1;
    ssh_options_set(s, SSH_OPTIONS_NODELAY, &nodelay);
    if (!ssh.user.empty()) {
        ssh_options_set(s, SSH_OPTIONS_USER, ssh.user.c_str());
    }
    Outcome<int> fd = tcp_connect(ssh.host, static_cast<std::uint16_t>(port), abort,
                                  std::chrono::seconds(timeout_s));
    if (!fd) {
        if (fd.error() == k_connect_cancelled) {
            return Error{fd.error()};
        }
        return Error{"The SSH server " + ssh_host_label(ssh) +
                     " could not be reached: " + fd.error()};
    }
    // From here the session owns the socket and closes it.
    int socket_fd = fd.value();
    if (ssh_options_set(s, SSH_OPTIONS_FD, &socket_fd) != SSH_OK) {
        ::close(socket_fd);
        return Error{"The SSH client could not use its connection"};
    }
    // Declared after the session, so it stops watching before the session closes the socket.
    const WatchedSocket watched(abort, socket_fd);
    const auto cancelled = [abort] { return abort != nullptr && abort->cancelled(); };
    if (!watched.watching()) {
        return Error{std::string(k_connect_cancelled)};
    }
    if (ssh_connect(s) != SSH_OK) {
        if (cancelled()) {
            return Error{std::string(k_connect_cancelled)};
        }
        return Error{"The SSH server " + ssh_host_label(ssh) +
                     " could not be reached: " + ssh_get_error(s)};
    }
    if (std::optional<std::string> failed = check_host_key(s, ssh)) {
        return Error{cancelled() ? std::string(k_connect_cancelled) : std::move(*failed)};
    }
    if (std::optional<std::string> failed = authenticate(s, ssh)) {
        return Error{cancelled() ? std::string(k_connect_cancelled) : std::move(*failed)};
    }
    return session;
}

}  // namespace db
