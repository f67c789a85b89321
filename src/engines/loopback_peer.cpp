#include "engines/loopback_peer_internal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace db {

namespace {

// The inode of the socket whose local end is 127.0.0.1:`local_port` and whose remote end is
// 127.0.0.1:`remote_port`, from /proc/net/tcp; 0 when there is none.
unsigned long socket_inode(std::uint16_t local_port, std::uint16_t remote_port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the header
    char local[64];
    char remote[64];
    while (std::getline(table, line)) {
        unsigned long inode = 0;
        unsigned uid = 0;
        int slot = 0;
        if (std::sscanf(line.c_str(), " %d: %63s %63s %*x %*x:%*x %*x:%*x %*x %u %*d %lu", &slot,
                        local, remote, &uid, &inode) != 5) {
            continue;
        }
        char want_local[32];
        char want_remote[32];
        std::snprintf(want_local, sizeof want_local, "0100007F:%04X", local_port);
        std::snprintf(want_remote, sizeof want_remote, "0100007F:%04X", remote_port);
        if (want_local == std::string_view(local) && want_remote == std::string_view(remote)) {
            return inode;
        }
    }
    return 0;
}

bool held_here(unsigned long inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        const auto target = std::filesystem::read_symlink(entry.path(), link_ec);
        if (!link_ec && target.native() == wanted) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool peer_is_this_process(int accepted_fd, std::uint16_t listen_port) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(accepted_fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
        return false;
    }
    const unsigned long inode = socket_inode(ntohs(peer.sin_port), listen_port);
    return inode != 0 && held_here(inode);
}

}  // namespace db
