// Whoever answers on the MySQL port cannot make the client send the password in clear: a server
// of our own on 127.0.0.1 asks for it, as a machine in the middle of an unverified connection
// could, and the client must refuse before sending it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "engines/live_connection.h"

namespace db {
namespace {

// Differs from the user name and the other login fields, so finding it among the received bytes
// means the client sent it in clear.
constexpr const char* k_password = "never-in-clear-4711";

// Lowest `bytes` bytes of the value, least significant first: le(7, 4) gives 07 00 00 00.
std::string le(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return out;
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection the client
// has already closed into a false return; without it SIGPIPE could end the test process.
bool write_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// recv may deliver a packet in pieces. A closed connection, an error and an expired timeout all
// give false, and then `out` has its full size but not its full content.
bool read_exactly(int fd, std::string& out, std::size_t count) {
    out.resize(count);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::recv(fd, out.data() + got, count - got, 0);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// One packet's payload, or nothing when the client closed the connection.
std::optional<std::string> read_packet(int fd) {
    std::string header;
    std::string payload;
    if (!read_exactly(fd, header, 4)) {
        return std::nullopt;
    }
    // The length is three bytes, low byte first: 05 01 00 is 261. The casts keep bytes above 7F
    // from turning negative. The fourth header byte, the sequence number, is not checked.
    const std::size_t length = static_cast<unsigned char>(header[0]) |
                               (static_cast<unsigned char>(header[1]) << 8) |
                               (static_cast<unsigned char>(header[2]) << 16);
    if (!read_exactly(fd, payload, length)) {
        return std::nullopt;
    }
    return payload;
}

std::string packet(std::uint8_t sequence, const std::string& payload) {
    return le(static_cast<std::uint32_t>(payload.size()), 3) + static_cast<char>(sequence) +
           payload;
}

// Field order and widths follow the protocol's handshake packet. The plugin name at the end is the
// authentication method the server asks for first.
std::string greeting(const std::string& plugin) {
    const std::string scramble = "abcdefghijklmnopqrst";
    const std::uint32_t caps = 1 | 8 | 512 | 8192 | 32768 | (1u << 17) | (1u << 19);
    std::string p;
    p += '\x0a';
    p += std::string("5.5.5-10.11.6-MariaDB") + '\0';
    p += le(7, 4);
    // The 20 characters are split: 8 go here and the other 12 near the end.
    p += scramble.substr(0, 8) + '\0';
    p += le(caps & 0xFFFF, 2);
    p += '\x2d';
    p += le(2, 2);
    p += le(caps >> 16, 2);
    p += static_cast<char>(21);
    p += std::string(10, '\0');
    p += scramble.substr(8) + '\0';
    p += plugin + '\0';
    return p;
}

// Listens on 127.0.0.1, greets one client with `first` and, when `switch_to` is set, asks it to
// switch to that method; keeps every byte the client sent.
class HostileServer {
  public:
    // Binding and listening happen before the thread starts, so a client may connect as soon as
    // the constructor returns.
    HostileServer(std::string first, std::string switch_to) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        // The port was left at zero, so the system picked a free one; reading the address back
        // tells which.
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, first = std::move(first), switch_to = std::move(switch_to)] {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            // Without a limit, a client that neither answers nor hangs up would block the thread,
            // and with it the join, for good.
            timeval timeout{10, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            write_all(client, packet(0, greeting(first)));
            // The greeting has number 0 and the client's reply 1, so the server goes on with 2. A
            // method switch and its answer use up 2 and 3, which leaves 4 for the final error.
            std::uint8_t sequence = 2;
            if (auto response = read_packet(client)) {
                received_ += *response;
                if (!switch_to.empty()) {
                    write_all(client,
                              packet(sequence, "\xfe" + switch_to + '\0' +
                                                   std::string("abcdefghijklmnopqrst") + '\0'));
                    sequence += 2;
                    // A client that refuses by hanging up gives no packet here, and received_
                    // keeps the first response alone.
                    if (auto answer = read_packet(client)) {
                        received_ += *answer;
                    }
                }
            }
            // Access denied, whatever was sent.
            write_all(client, packet(sequence, "\xff\x15\x04#28000Access denied"));
            ::close(client);
        });
    }
    ~HostileServer() {
        ::shutdown(listener_, SHUT_RDWR);
        // The shutdown above wakes a thread still waiting in accept on Linux, so the join ends
        // even if no client came. The listener is closed after the join because the thread uses
        // it.
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    // Only after the client is done with the server.
    const std::string& received() {
        // Joining also makes the thread's writes to received_ visible here. The check lets this be
        // called twice and leaves the destructor nothing to join.
        if (thread_.joinable()) {
            thread_.join();
        }
        return received_;
    }

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::string received_;
};

TEST(MysqlAuthentication, NeverSendsThePasswordInClearOverAnUnverifiedConnection) {
    struct Case {
        const char* first;
        const char* switch_to;
    };
    // Clear text is requested once in the greeting itself and once through a switch after a
    // harmless start.
    const Case cases[] = {
        {"mysql_clear_password", ""},
        {"mysql_native_password", "mysql_clear_password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.switch_to);
        HostileServer server(c.first, c.switch_to);
        ConnectionRecord record;
        record.engine = Engine::Mysql;
        record.host = "127.0.0.1";
        record.port = server.port();
        record.user = "victim";
        record.password = k_password;
        Outcome<LiveConnectionPtr> opened = open_mysql(record);
        EXPECT_FALSE(opened.ok());
        // The failed open proves little, since this server denies every login; the received bytes
        // decide.
        EXPECT_EQ(server.received().find(k_password), std::string::npos);
    }
}

}  // namespace
}  // namespace db
