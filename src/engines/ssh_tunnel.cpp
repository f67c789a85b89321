#include "engines/ssh_tunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <list>
#include <system_error>
#include <thread>
#include <vector>

#include "engines/connect_abort.h"
#include "engines/live_connection.h"
#include "engines/loopback_peer_internal.h"
#include "engines/ssh_handles_internal.h"
#include "engines/ssh_login_internal.h"

namespace db {

namespace {

// Bytes read from the channel that the local socket has not taken yet; past this the channel is
// not read, so the server's window closes and the database waits instead of filling memory.
constexpr std::size_t k_local_backlog = 256 * 1024;
constexpr std::size_t k_chunk = 64 * 1024;

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// One local connection and its channel.
struct Link {
    Fd local;
    SshChannelPtr channel;
    std::string to_local;  // read from the channel, not yet written to the socket
    bool local_eof = false;
};

Outcome<SshChannelPtr> open_channel(ssh_session session, const std::string& host,
                                    std::uint16_t port, const std::string& ssh_label) {
    SshChannelPtr channel(ssh_channel_new(session));
    if (!channel) {
        return Error{"The SSH client could not allocate a channel"};
    }
    if (ssh_channel_open_forward(channel.get(), host.c_str(), port, "127.0.0.1", 0) != SSH_OK) {
        return Error{"The SSH server " + ssh_label + " could not open a channel to " + host + ":" +
                     std::to_string(port) + ": " + ssh_get_error(session)};
    }
    return channel;
}

Outcome<Fd> loopback_listener(std::uint16_t& port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        return Error{"The SSH tunnel could not create its local socket"};
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 4) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return Error{"The SSH tunnel could not listen on 127.0.0.1"};
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

struct SshTunnel::State {
    SshSessionPtr session;
    std::string label;
    std::string target_host;
    std::uint16_t target_port = 0;
    Fd listener;
    std::uint16_t port = 0;
    Fd wake_read;
    Fd wake_write;
    SshChannelPtr first_channel;  // given to the first local connection
    std::list<Link> links;
    std::atomic<bool> lost{false};
    std::atomic<bool> stop{false};
    std::thread thread;

    void run();
    void accept_one();
    // Channel to socket; false when the session failed.
    bool drain_channel(Link& link);
    void flush_local(Link& link);
    void read_local(Link& link);
    void lose();
};

void SshTunnel::State::lose() {
    lost.store(true, std::memory_order_release);
    // Closing the sockets is what makes the client library's blocked read return.
    for (Link& link : links) {
        ::shutdown(link.local.get(), SHUT_RDWR);
    }
    links.clear();
    first_channel.reset();
}

void SshTunnel::State::accept_one() {
    Fd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (accepted.get() < 0) {
        return;
    }
    // Another local user could connect to the port too; only this process's own sockets pass.
    if (lost.load(std::memory_order_acquire) || !peer_is_this_process(accepted.get(), port)) {
        return;
    }
    const int one = 1;
    ::setsockopt(accepted.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Link link;
    link.local = std::move(accepted);
    if (first_channel) {
        link.channel = std::move(first_channel);
    } else {
        Outcome<SshChannelPtr> channel =
            open_channel(session.get(), target_host, target_port, label);
        if (!channel) {
            // The client library sees the connection closed: a cancel request that cannot be
            // delivered, or a second connection that fails on its own.
            if (!ssh_is_connected(session.get())) {
                lose();
            }
            return;
        }
        link.channel = std::move(channel).value();
    }
    links.push_back(std::move(link));
}

bool SshTunnel::State::drain_channel(Link& link) {
    char buffer[k_chunk];
    while (link.to_local.size() < k_local_backlog) {
        const int n = ssh_channel_read_nonblocking(link.channel.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            link.to_local.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == SSH_ERROR) {
            return false;
        }
        break;
    }
    return true;
}

void SshTunnel::State::flush_local(Link& link) {
    while (!link.to_local.empty()) {
        const ssize_t n =
            ::send(link.local.get(), link.to_local.data(), link.to_local.size(), MSG_NOSIGNAL);
        if (n > 0) {
            link.to_local.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        // The client closed its socket: what it did not read is of no use to anyone.
        link.to_local.clear();
        link.local_eof = true;
        return;
    }
}

void SshTunnel::State::read_local(Link& link) {
    const std::uint32_t window = ssh_channel_window_size(link.channel.get());
    if (window == 0) {
        return;
    }
    char buffer[k_chunk];
    const std::size_t want = std::min<std::size_t>(sizeof buffer, window);
    const ssize_t n = ::recv(link.local.get(), buffer, want, 0);
    if (n > 0) {
        if (ssh_channel_write(link.channel.get(), buffer, static_cast<std::uint32_t>(n)) !=
            static_cast<int>(n)) {
            lose();
        }
        return;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        link.local_eof = true;
    }
}

void SshTunnel::State::run() {
    pthread_setname_np(pthread_self(), "db-ssh-tunnel");
    std::vector<pollfd> fds;
    while (!stop.load(std::memory_order_acquire)) {
        if (!lost.load(std::memory_order_relaxed)) {
            for (auto it = links.begin(); it != links.end();) {
                if (!drain_channel(*it)) {
                    lose();
                    break;
                }
                flush_local(*it);
                const bool remote_done = ssh_channel_is_eof(it->channel.get()) ||
                                         ssh_channel_is_closed(it->channel.get());
                if (it->local_eof || (remote_done && it->to_local.empty())) {
                    it = links.erase(it);
                } else {
                    ++it;
                }
            }
            if (!lost.load(std::memory_order_relaxed) && !ssh_is_connected(session.get())) {
                lose();
            }
        }
        fds.clear();
        fds.push_back({wake_read.get(), POLLIN, 0});
        fds.push_back({listener.get(), POLLIN, 0});
        const bool live = !lost.load(std::memory_order_relaxed);
        fds.push_back({live ? ssh_get_fd(session.get()) : -1, POLLIN, 0});
        for (const Link& link : links) {
            short events = 0;
            if (!link.to_local.empty()) {
                events |= POLLOUT;
            }
            if (ssh_channel_window_size(link.channel.get()) > 0) {
                events |= POLLIN;
            }
            fds.push_back({link.local.get(), events, 0});
        }
        // libssh may hold decrypted data it read with an earlier packet; the time-out bounds
        // how long such data waits when the socket itself stays quiet.
        const int ready = ::poll(fds.data(), fds.size(), 50);
        if (ready < 0 && errno != EINTR) {
            lose();
            continue;
        }
        if (fds[1].revents & POLLIN) {
            accept_one();
        }
        if (fds[2].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            lose();
            continue;
        }
        if (fds[2].revents & POLLIN) {
            // A server that sends without TCP_NODELAY (sshd does for forwarding) waits for our
            // ACK before its next small segment; the kernel's delayed ACK would make that up to
            // 40 ms per answer. Quick ACKs are not sticky, so this is renewed on every wake.
            const int one = 1;
            ::setsockopt(fds[2].fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
        std::size_t index = 3;
        for (Link& link : links) {
            if (index >= fds.size()) {
                break;
            }
            const short revents = fds[index++].revents;
            if (revents & POLLIN) {
                read_local(link);
            } else if (revents & (POLLHUP | POLLERR)) {
                link.local_eof = true;
            }
            if (lost.load(std::memory_order_relaxed)) {
                break;
            }
        }
    }
}

SshTunnel::SshTunnel(std::unique_ptr<State> state) : state_(std::move(state)) {}

SshTunnel::~SshTunnel() {
    state_->stop.store(true, std::memory_order_release);
    const char byte = 1;
    (void)!::write(state_->wake_write.get(), &byte, 1);
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
    // Channels before the session that owns them.
    state_->links.clear();
    state_->first_channel.reset();
}

Outcome<std::unique_ptr<SshTunnel>> SshTunnel::open(const SshSettings& ssh,
                                                    const std::string& target_host,
                                                    std::uint16_t target_port,
                                                    const ConnectAbort* abort) {
    auto state = std::make_unique<State>();
    state->label = ssh_host_label(ssh);
    state->target_host = target_host;
    state->target_port = target_port;
    Outcome<SshSessionPtr> session = ssh_login(ssh, abort);
    if (!session) {
        return Error{session.error()};
    }
    state->session = std::move(session).value();
    // The channel's opening is part of the connect too; the watch ends before the state goes.
    const WatchedSocket watched(abort, ssh_get_fd(state->session.get()));
    Outcome<SshChannelPtr> channel =
        open_channel(state->session.get(), target_host, target_port, state->label);
    if (!channel) {
        if (!watched.watching() || (abort != nullptr && abort->cancelled())) {
            return Error{std::string(k_connect_cancelled)};
        }
        return Error{channel.error()};
    }
    state->first_channel = std::move(channel).value();
    Outcome<Fd> listener = loopback_listener(state->port);
    if (!listener) {
        return Error{listener.error()};
    }
    state->listener = std::move(listener).value();
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return Error{"The SSH tunnel could not create its wake pipe"};
    }
    state->wake_read.reset(pipe_fds[0]);
    state->wake_write.reset(pipe_fds[1]);
    State* raw = state.get();
    try {
        state->thread = std::thread([raw] { raw->run(); });
    } catch (const std::system_error&) {
        return Error{"The SSH tunnel could not start its thread"};
    }
    return std::unique_ptr<SshTunnel>(new SshTunnel(std::move(state)));
}

std::uint16_t SshTunnel::local_port() const {
    return state_->port;
}

bool SshTunnel::lost() const {
    return state_->lost.load(std::memory_order_acquire);
}

std::string SshTunnel::lost_message() const {
    return tunnel_lost_message(state_->label);
}

}  // namespace db
