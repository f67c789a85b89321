// Logging in to an SSH server: connect, check its host key against known_hosts, authenticate with
// the profile's method. Internal to the tunnel.
#pragma once

#include <string>

#include "engines/outcome.h"
#include "engines/ssh_handles_internal.h"
#include "engines/ssh_settings.h"

namespace db {

// "host" or "host:port" when the port is not 22, as messages name the SSH server.
std::string ssh_host_label(const SshSettings& ssh);

// A session that is connected, whose host key matched known_hosts (or was the fingerprint the
// user accepted, which is then added to ~/.ssh/known_hosts) and that is authenticated. Nothing is
// sent to a server whose key is unknown or changed beyond the key exchange.
Outcome<SshSessionPtr> ssh_login(const SshSettings& ssh);

}  // namespace db
