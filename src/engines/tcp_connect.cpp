#include "engines/tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "engines/connect_abort.h"
#include "engines/live_connection.h"

namespace db {

namespace {

// How often a connect in progress looks whether it was cancelled.
constexpr int k_abort_check_ms = 100;

struct AddressesFreer {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

bool cancelled(const ConnectAbort* abort) {
    return abort != nullptr && abort->cancelled();
}

// 0 when connected, else the errno of the failure (ETIMEDOUT past `deadline`, ECANCELED).
int connect_one(int fd, const addrinfo& address, const ConnectAbort* abort,
                std::chrono::steady_clock::time_point deadline) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            return errno;
        }
        pollfd watched{fd, POLLOUT, 0};
        for (;;) {
            if (cancelled(abort)) {
                return ECANCELED;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return ETIMEDOUT;
            }
            if (::poll(&watched, 1, k_abort_check_ms) > 0) {
                break;
            }
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            return errno;
        }
        if (error != 0) {
            return error;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    // Statements are small request-and-answer exchanges: Nagle's delay would add up to a
    // delayed-ACK time to each of them.
    const int nodelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
    return 0;
}

}  // namespace

Outcome<int> tcp_connect(const std::string& host, std::uint16_t port, const ConnectAbort* abort,
                         std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) {
        return Error{std::string("could not resolve ") + host + ": " + ::gai_strerror(resolved)};
    }
    std::unique_ptr<addrinfo, AddressesFreer> addresses(found);
    int last_error = ECONNREFUSED;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        const int fd =
            ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        last_error = connect_one(fd, *address, abort, deadline);
        if (last_error == 0) {
            return fd;
        }
        ::close(fd);
        if (last_error == ECANCELED) {
            return Error{std::string(k_connect_cancelled)};
        }
        if (last_error == ETIMEDOUT) {
            break;
        }
    }
    return Error{std::strerror(last_error)};
}

}  // namespace db
