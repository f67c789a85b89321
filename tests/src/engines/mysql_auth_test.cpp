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
#include "mysql_wire.h"

namespace db {
namespace {

using test::greeting;
using test::packet;
using test::read_packet;
using test::write_all;

// Differs from the user name and the other login fields, so finding it among the received bytes
// means the client sent it in clear.
constexpr const char* k_password = "never-in-clear-4711";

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
