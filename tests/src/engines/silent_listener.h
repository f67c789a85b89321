// A listener on 127.0.0.1 that accepts one connection and never answers: a server that hangs a
// connect. It reads (and drops) what the client sends, and notes when the client closes.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace db::test {

class SilentListener {
  public:
    SilentListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }

    std::uint16_t port() const { return port_; }
    bool accepted() const { return accepted_; }
    // Whether the accepted connection was closed by the client within `bound`.
    bool closed_within(std::chrono::milliseconds bound) const {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (!closed_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return closed_;
    }

  private:
    // Polls in short steps so that the destructor never waits long.
    bool wait_readable(int fd) const {
        pollfd watched{fd, POLLIN, 0};
        while (!stop_) {
            if (::poll(&watched, 1, 50) > 0) {
                return true;
            }
        }
        return false;
    }

    void serve() {
        if (!wait_readable(listener_)) {
            return;
        }
        const int peer = ::accept(listener_, nullptr, nullptr);
        if (peer < 0) {
            return;
        }
        accepted_ = true;
        char buffer[512];
        while (wait_readable(peer)) {
            if (::recv(peer, buffer, sizeof buffer, 0) <= 0) {
                closed_ = true;
                break;
            }
        }
        ::close(peer);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> accepted_{false};
    std::atomic<bool> closed_{false};
};

}  // namespace db::test
