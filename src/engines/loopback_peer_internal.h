// Whether a loopback TCP connection accepted on a listener was opened by this very process: its
// other end is a socket held in /proc/self/fd. Internal to the SSH tunnel.
#pragma once

#include <cstdint>

namespace db {

bool peer_is_this_process(int accepted_fd, std::uint16_t listen_port);

}  // namespace db
