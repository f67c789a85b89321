// The MySQL wire format as the tests' own servers on 127.0.0.1 speak it: packets, the server's
// greeting, and reading and writing a socket whole.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

namespace db::test {

inline std::string le(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return out;
}

inline bool write_all(int fd, const std::string& bytes) {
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

inline bool read_exactly(int fd, std::string& out, std::size_t count) {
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
    const std::size_t length = static_cast<unsigned char>(header[0]) |
                               (static_cast<unsigned char>(header[1]) << 8) |
                               (static_cast<unsigned char>(header[2]) << 16);
    if (!read_exactly(fd, payload, length)) {
        return std::nullopt;
    }
    return payload;
}

inline std::string packet(std::uint8_t sequence, const std::string& payload) {
    return le(static_cast<std::uint32_t>(payload.size()), 3) + static_cast<char>(sequence) +
           payload;
}

// `offer_tls` sets CLIENT_SSL: the server then accepts the client's SSL request.
inline std::string greeting(const std::string& plugin, bool offer_tls = false) {
    const std::string scramble = "abcdefghijklmnopqrst";
    const std::uint32_t caps =
        1 | 8 | 512 | 8192 | 32768 | (1u << 17) | (1u << 19) | (offer_tls ? 0x800u : 0u);
    std::string p;
    p += '\x0a';
    p += std::string("5.5.5-10.11.6-MariaDB") + '\0';
    p += le(7, 4);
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

}  // namespace db::test
