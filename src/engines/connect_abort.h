// How the interface thread stops a connect the worker is making: a flag the connect checks
// between its waits, and the sockets it registered, shut down at once so a blocked read ends.
#pragma once

#include <mutex>
#include <vector>

namespace db {

class ConnectAbort {
  public:
    // Interface: marks the connect cancelled and shuts down every socket registered so far.
    void cancel();
    // Connect: whether cancel() was called.
    bool cancelled() const;
    // Connect: `fd` is shut down by a later cancel(); false (and shut down now) when the
    // connect is already cancelled. The caller still closes it.
    // Const: the connect holds the abort read-only; the registry is bookkeeping beside the flag.
    bool watch(int fd) const;
    // Connect: `fd` is about to be closed and must no longer be shut down.
    void forget(int fd) const;

  private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    mutable std::vector<int> sockets_;
};

}  // namespace db
