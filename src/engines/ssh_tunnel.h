// A tunnel through an SSH server to a database host and port as that server sees them. The
// engine's client library connects to a loopback listener (127.0.0.1, an ephemeral port) that
// takes connections only from this process; each becomes a direct-tcpip channel. A thread of the
// tunnel ("db-ssh-tunnel") owns the SSH session once logged in and moves the bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engines/outcome.h"
#include "engines/ssh_settings.h"

namespace db {

class ConnectAbort;  // connect_abort.h

class SshTunnel {
  public:
    // Logs in and opens the first channel, so an unreachable database host is reported here
    // rather than as a closed socket later. Blocks (bounded by the SSH time-out).
    // A cancel of `abort` (when given) ends it with k_connect_cancelled.
    static Outcome<std::unique_ptr<SshTunnel>> open(const SshSettings& ssh,
                                                    const std::string& target_host,
                                                    std::uint16_t target_port,
                                                    const ConnectAbort* abort = nullptr);
    SshTunnel(const SshTunnel&) = delete;
    SshTunnel& operator=(const SshTunnel&) = delete;
    // Stops the thread and closes every channel, local socket and the session.
    ~SshTunnel();

    std::uint16_t local_port() const;
    // True once the SSH connection failed or closed; every local socket is then closed.
    bool lost() const;
    // "The SSH connection to {host} was lost".
    std::string lost_message() const;

    struct State;

  private:
    explicit SshTunnel(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace db
