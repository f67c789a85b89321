// Logging in to an SSH server: connect, check its host key against known_hosts, authenticate with
// the profile's method. Internal to the tunnel.
#pragma once

#include <string>

#include "engines/outcome.h"
#include "engines/ssh_handles_internal.h"
#include "engines/ssh_settings.h"

namespace db {

class ConnectAbort;  // connect_abort.h

// Keeps `fd` registered with `abort` (when given) for as long as it lives, so a cancel shuts the
// socket down; it must go before whatever closes the socket.
class WatchedSocket {
  public:
    WatchedSocket(const ConnectAbort* abort, int fd);
    WatchedSocket(const WatchedSocket&) = delete;
    WatchedSocket& operator=(const WatchedSocket&) = delete;
    ~WatchedSocket();
    // False when the connect was already cancelled (the socket is then shut down).
    bool watching() const { return watching_; }

  private:
    const ConnectAbort* abort_;
    int fd_;
    bool watching_;
};

// "host" or "host:port" when the port is not 22, as messages name the SSH server.
std::string ssh_host_label(const SshSettings& ssh);

// A session that is connected, whose host key matched known_hosts (or was the fingerprint the
// user accepted, which is then added to ~/.ssh/known_hosts) and that is authenticated. Nothing is
// sent to a server whose key is unknown or changed beyond the key exchange.
// The TCP connection is our own, registered with `abort` (when given) while the login runs, so a
// cancel ends it at once with k_connect_cancelled.
Outcome<SshSessionPtr> ssh_login(const SshSettings& ssh, const ConnectAbort* abort = nullptr);

}  // namespace db
