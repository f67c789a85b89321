// A TCP connect of our own, for libraries that accept a connected socket: it gives up when its
// ConnectAbort is cancelled, instead of waiting out the operating system's time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "engines/outcome.h"

namespace db {

class ConnectAbort;  // connect_abort.h

// A connected, blocking socket to the first address of `host` that answers within `bound`; the
// caller owns it. Fails with k_connect_cancelled once `abort` (when given) is cancelled.
Outcome<int> tcp_connect(const std::string& host, std::uint16_t port, const ConnectAbort* abort,
                         std::chrono::milliseconds bound);

}  // namespace db
