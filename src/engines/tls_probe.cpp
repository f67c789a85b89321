#include "engines/tls_probe.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace db {

namespace {

constexpr int k_timeout_ms = 10000;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

std::string openssl_error() {
    const unsigned long code = ERR_get_error();
    if (code == 0) {
        return "the TLS handshake failed";
    }
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    ERR_clear_error();
    return text.data();
}

bool wait_for(int fd, short events) {
    pollfd p{fd, events, 0};
    int n = 0;
    do {
        n = ::poll(&p, 1, k_timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

Outcome<int> connect_tcp(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        return Error{"could not resolve " + host + ": " + ::gai_strerror(rc)};
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    std::string last = "no address";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ||
            (errno == EINPROGRESS && wait_for(fd, POLLOUT))) {
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error == 0) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                timeval timeout{k_timeout_ms / 1000, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
                return fd;
            }
            last = std::strerror(error);
        } else {
            last = errno == EINPROGRESS ? "timed out" : std::strerror(errno);
        }
        ::close(fd);
    }
    return Error{"could not connect to " + host + ":" + service + ": " + last};
}

bool send_all(int fd, const std::string& bytes) {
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

bool recv_exactly(int fd, std::string& out, std::size_t count) {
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

std::string le32(std::uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return out;
}

// PostgreSQL: SSLRequest, answered by one byte.
Outcome<bool> ask_postgres(int fd) {
    const std::string request{"\x00\x00\x00\x08\x04\xd2\x16\x2f", 8};
    std::string answer;
    if (!send_all(fd, request) || !recv_exactly(fd, answer, 1)) {
        return Error{"the server closed the connection before answering the TLS request"};
    }
    if (answer[0] == 'S') {
        return true;
    }
    if (answer[0] == 'N') {
        return false;
    }
    return Error{"the server's answer to the TLS request is not PostgreSQL's"};
}

// MySQL: the server's greeting says whether it offers TLS (CLIENT_SSL); the client's SSL request
// is the first 32 bytes of a handshake response, without user name or password.
Outcome<bool> ask_mysql(int fd) {
    std::string header;
    std::string greeting;
    if (!recv_exactly(fd, header, 4)) {
        return Error{"the server closed the connection before greeting"};
    }
    const std::size_t length = static_cast<unsigned char>(header[0]) |
                               (static_cast<unsigned char>(header[1]) << 8) |
                               (static_cast<unsigned char>(header[2]) << 16);
    if (length < 2 || length > (1u << 16) || !recv_exactly(fd, greeting, length)) {
        return Error{"the server's greeting is not MySQL's"};
    }
    if (greeting[0] == '\xff') {
        return Error{"the server refused the connection: " + greeting.substr(3)};
    }
    // protocol byte, version (NUL-ended), thread id (4), scramble (8 + NUL), capabilities (2)
    const std::size_t end_of_version = greeting.find('\0', 1);
    const std::size_t caps_at = end_of_version + 1 + 4 + 9;
    if (greeting[0] != '\x0a' || end_of_version == std::string::npos ||
        caps_at + 2 > greeting.size()) {
        return Error{"the server's greeting is not MySQL's"};
    }
    const unsigned caps = static_cast<unsigned char>(greeting[caps_at]) |
                          (static_cast<unsigned char>(greeting[caps_at + 1]) << 8);
    constexpr unsigned k_client_ssl = 0x800;
    if ((caps & k_client_ssl) == 0) {
        return false;
    }
    constexpr std::uint32_t k_flags = 0x1 | 0x200 | k_client_ssl | 0x8000;
    std::string payload =
        le32(k_flags) + le32(1u << 24) + std::string(1, '\x2d') + std::string(23, '\0');
    std::string packet = le32(static_cast<std::uint32_t>(payload.size()));
    packet[3] = '\x01';  // sequence number
    if (!send_all(fd, packet + payload)) {
        return Error{"the server closed the connection before the TLS handshake"};
    }
    return true;
}

std::string hex(const unsigned char* bytes, unsigned size, bool colons) {
    static constexpr char k_digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        if (colons && i > 0) {
            out += ':';
        }
        out += k_digits[bytes[i] >> 4];
        out += k_digits[bytes[i] & 0xF];
    }
    return out;
}

std::string time_text(const ASN1_TIME* time) {
    std::tm tm{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) {
        return "unknown";
    }
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M UTC", &tm);
    return text.data();
}

Outcome<ServerCertificate> describe(X509* cert) {
    ServerCertificate out;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned size = 0;
    if (X509_digest(cert, EVP_sha256(), digest.data(), &size) != 1) {
        return Error{openssl_error()};
    }
    out.sha256 = hex(digest.data(), size, true);
    if (X509_digest(cert, EVP_sha1(), digest.data(), &size) != 1) {
        return Error{openssl_error()};
    }
    out.sha1 = hex(digest.data(), size, false);
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
        return Error{openssl_error()};
    }
    char* data = nullptr;
    const long pem_size = BIO_get_mem_data(bio.get(), &data);
    out.pem.assign(data, static_cast<std::size_t>(pem_size));
    BioPtr name(BIO_new(BIO_s_mem()));
    if (name && X509_NAME_print_ex(name.get(), X509_get_subject_name(cert), 0,
                                   XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
        const long name_size = BIO_get_mem_data(name.get(), &data);
        out.subject.assign(data, static_cast<std::size_t>(name_size));
    }
    out.not_before = time_text(X509_get0_notBefore(cert));
    out.not_after = time_text(X509_get0_notAfter(cert));
    out.self_signed = X509_check_issued(cert, cert) == X509_V_OK;
    return out;
}

}  // namespace

Outcome<TlsProbe> probe_server_tls(Engine engine, const std::string& host, std::uint16_t port,
                                   bool verify, const std::string& ca_file,
                                   const std::string& check_name) {
    Outcome<int> connected = connect_tcp(host, port);
    if (!connected) {
        return Error{connected.error()};
    }
    Fd fd{connected.value()};
    Outcome<bool> offered = engine == Engine::Mysql ? ask_mysql(fd.fd) : ask_postgres(fd.fd);
    if (!offered) {
        return Error{offered.error()};
    }
    TlsProbe probe;
    if (!offered.value()) {
        return probe;
    }
    probe.offered = true;
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        return Error{openssl_error()};
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    if (verify) {
        const int loaded = ca_file.empty()
                               ? SSL_CTX_set_default_verify_paths(ctx.get())
                               : SSL_CTX_load_verify_locations(ctx.get(), ca_file.c_str(), nullptr);
        if (loaded != 1) {
            ERR_clear_error();
            return Error{"the CA file " + ca_file + " could not be read"};
        }
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    }
    SslPtr ssl(SSL_new(ctx.get()));
    if (!ssl || SSL_set_fd(ssl.get(), fd.fd) != 1) {
        return Error{openssl_error()};
    }
    if (verify && !check_name.empty()) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
        // An address is checked as one; anything else as a DNS name.
        if (X509_VERIFY_PARAM_set1_ip_asc(param, check_name.c_str()) != 1 &&
            X509_VERIFY_PARAM_set1_host(param, check_name.c_str(), check_name.size()) != 1) {
            return Error{openssl_error()};
        }
        ERR_clear_error();
    }
    const std::string& sni = check_name.empty() ? host : check_name;
    SSL_set_tlsext_host_name(ssl.get(), sni.c_str());
    if (SSL_connect(ssl.get()) != 1) {
        const long verified = SSL_get_verify_result(ssl.get());
        if (verify && verified != X509_V_OK) {
            ERR_clear_error();
            return Error{std::string("the server certificate does not verify against the CA: ") +
                         X509_verify_cert_error_string(verified)};
        }
        return Error{openssl_error()};
    }
    X509Ptr cert(SSL_get1_peer_certificate(ssl.get()));
    if (!cert) {
        return Error{"the server sent no certificate"};
    }
    Outcome<ServerCertificate> described = describe(cert.get());
    if (!described) {
        return Error{described.error()};
    }
    probe.certificate = std::move(described).value();
    return probe;
}

Outcome<ServerCertificate> read_certificate_file(const std::string& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "re"),
                                                            std::fclose);
    if (!file) {
        return Error{"the certificate file " + path + " could not be opened"};
    }
    X509Ptr cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        ERR_clear_error();
        return Error{"the certificate file " + path + " holds no PEM certificate"};
    }
    return describe(cert.get());
}

}  // namespace db
