#include "tcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace db::test {
namespace {

// Port 0 lets the system choose a free port; getsockname then reads the real number back into
// bound.
int listen_on(std::uint16_t port, std::uint16_t& bound) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    bound = ntohs(a.sin_port);
    return fd;
}

}  // namespace

TcpProxy::TcpProxy(std::uint16_t upstream_port) : upstream_(upstream_port) {
    listener_ = listen_on(0, port_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

TcpProxy::~TcpProxy() {
    stop_ = true;
    set_down(true);
    // Only the acceptor adds to threads_, so it must have ended before the list is walked.
    acceptor_.join();
    for (auto& t : threads_) {
        t.join();
    }
}

void TcpProxy::set_down(bool down) {
    std::lock_guard lock(mutex_);
    down_ = down;
    if (down) {
        // Shuts down without closing: the forwarding threads own these descriptors, and the
        // shutdown wakes their polls.
        for (int fd : open_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
}

void TcpProxy::accept_loop() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        if (down_) {
            ::close(client);  // refused while the server is "down"
            continue;
        }
        threads_.emplace_back([this, client] { forward(client); });
    }
    ::close(listener_);
}

void TcpProxy::forward(int client) {
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(upstream_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(server);
        ::close(client);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        open_.push_back(client);
        open_.push_back(server);
        if (down_) {
            ::shutdown(client, SHUT_RDWR);
            ::shutdown(server, SHUT_RDWR);
        }
    }
    char buf[65536];
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    bool open = true;
    while (open && !stop_) {
        if (::poll(fds, 2, 50) <= 0) {
            continue;
        }
        for (int i = 0; i < 2 && open; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                open = false;
                break;
            }
            for (ssize_t off = 0; off < n;) {
                // A peer gone meanwhile is an error here, not a SIGPIPE for the whole test.
                ssize_t w = ::send(fds[1 - i].fd, buf + off, static_cast<std::size_t>(n - off),
                                   MSG_NOSIGNAL);
                if (w <= 0) {
                    open = false;
                    break;
                }
                off += w;
            }
        }
    }
    std::lock_guard lock(mutex_);
    open_.erase(std::remove_if(open_.begin(), open_.end(),
                               [&](int fd) { return fd == client || fd == server; }),
                open_.end());
    ::close(client);
    ::close(server);
}

}  // namespace db::test
