// A loopback TCP proxy in front of the test server that can be cut and restored, so a test can
// take "the server" away from a client and give it back without stopping the shared server.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace db::test {

class TcpProxy {
  public:
    explicit TcpProxy(std::uint16_t upstream_port);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // Down: every forwarded connection is closed and new ones are refused. Up: accepted again on
    // the same port.
    void set_down(bool down);

  private:
    void accept_loop();
    void forward(int client);

    std::uint16_t upstream_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> down_{false};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<int> open_;  // both ends of every forwarded connection
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace db::test
