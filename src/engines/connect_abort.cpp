#include "engines/connect_abort.h"

#include <sys/socket.h>

#include <algorithm>

namespace db {

void ConnectAbort::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Under the lock, so the connect cannot close a socket (and its number be reused) meanwhile.
    for (int fd : sockets_) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

bool ConnectAbort::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool ConnectAbort::watch(int fd) const {
    std::lock_guard lock(mutex_);
    if (cancelled_) {
        ::shutdown(fd, SHUT_RDWR);
        return false;
    }
    sockets_.push_back(fd);
    return true;
}

void ConnectAbort::forget(int fd) const {
    std::lock_guard lock(mutex_);
    sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), fd), sockets_.end());
}

}  // namespace db
