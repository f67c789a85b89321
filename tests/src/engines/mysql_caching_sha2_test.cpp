// MySQL 8's default accounts (caching_sha2_password) against a small server of our own on
// 127.0.0.1 that speaks that handshake, with TLS from a throw-away certificate: refused over an
// unverified connection with a message saying what to do, accepted over a pinned one, and the
// password never crosses the wire in clear.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engines/mysql_handle.h"
#include "mysql_wire.h"

namespace db {
namespace {

constexpr const char* k_password = "mysql8-secret-0815";
constexpr const char* k_refused =
    "This account uses caching_sha2_password; enable TLS or pin the server certificate for this "
    "connection";

enum class Auth { Fast, Full };

// A key and a self-signed certificate made for one test.
struct Identity {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_EC_gen("P-256"), EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> cert{X509_new(), X509_free};
    Identity() {
        X509* x = cert.get();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), 0);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_set_pubkey(x, key.get());
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("fake mysql 8"), -1, -1,
                                   0);
        X509_set_issuer_name(x, name);
        X509_sign(x, key.get(), EVP_sha256());
    }
    std::string pem() const {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_X509(bio.get(), cert.get());
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<std::size_t>(size));
    }
};

// Each client: greets with caching_sha2_password (offering TLS when it has an identity), takes
// the SSL request, then answers the handshake response with fast or full authentication. Keeps
// what arrived in clear apart from what arrived over TLS.
class Mysql8Server {
  public:
    Mysql8Server(const Identity* identity, Auth auth) : identity_(identity), auth_(auth) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while ((client_ = ::accept(listener_, nullptr, nullptr)) >= 0) {
                serve();
            }
        });
    }
    ~Mysql8Server() { join(); }
    std::uint16_t port() const { return port_; }
    // Only once the client is done.
    const std::string& clear() {
        join();
        return clear_;
    }
    const std::string& encrypted() {
        join();
        return encrypted_;
    }

  private:
    void join() {
        if (thread_.joinable()) {
            ::shutdown(listener_, SHUT_RDWR);
            thread_.join();
            ::close(listener_);
        }
    }

    std::optional<std::string> read(std::size_t count) {
        std::string out(count, '\0');
        std::size_t got = 0;
        while (got < count) {
            const int n = ssl_
                              ? SSL_read(ssl_, out.data() + got, static_cast<int>(count - got))
                              : static_cast<int>(::recv(client_, out.data() + got, count - got, 0));
            if (n <= 0) {
                return std::nullopt;
            }
            got += static_cast<std::size_t>(n);
        }
        (ssl_ ? encrypted_ : clear_) += out;
        return out;
    }
    std::optional<std::string> read_packet() {
        std::optional<std::string> header = read(4);
        if (!header) {
            return std::nullopt;
        }
        const std::size_t length = static_cast<unsigned char>((*header)[0]) |
                                   (static_cast<unsigned char>((*header)[1]) << 8) |
                                   (static_cast<unsigned char>((*header)[2]) << 16);
        return read(length);
    }
    void write(std::uint8_t sequence, const std::string& payload) {
        const std::string bytes = test::packet(sequence, payload);
        if (ssl_) {
            SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        } else {
            test::write_all(client_, bytes);
        }
    }

    void serve() {
        timeval timeout{10, 0};
        ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()),
                                                              SSL_CTX_free);
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, SSL_free);
        test::write_all(client_, test::packet(0, test::greeting("caching_sha2_password",
                                                                identity_ != nullptr)));
        std::optional<std::string> response = read_packet();
        std::uint8_t sequence = 2;
        constexpr unsigned k_client_ssl = 0x800;
        if (identity_ && response && response->size() == 32 &&
            (static_cast<unsigned char>((*response)[1]) << 8 & k_client_ssl)) {
            SSL_CTX_use_certificate(ctx.get(), identity_->cert.get());
            SSL_CTX_use_PrivateKey(ctx.get(), identity_->key.get());
            ssl.reset(SSL_new(ctx.get()));
            SSL_set_fd(ssl.get(), client_);
            if (SSL_accept(ssl.get()) != 1) {
                ::close(client_);
                return;
            }
            ssl_ = ssl.get();
            response = read_packet();
            sequence = 3;
        }
        if (response) {
            if (auth_ == Auth::Fast) {
                write(sequence, "\x01\x03");
                write(static_cast<std::uint8_t>(sequence + 1),
                      std::string("\x00\x00\x00\x02\x00\x00\x00", 7));
            } else {
                write(sequence, "\x01\x04");
                if (read_packet()) {
                    write(static_cast<std::uint8_t>(sequence + 2),
                          std::string("\x00\x00\x00\x02\x00\x00\x00", 7));
                }
            }
            // Whatever the client sends last (COM_QUIT), until it closes.
            while (read_packet()) {
            }
        }
        if (ssl_) {
            SSL_shutdown(ssl_);
            ssl_ = nullptr;
        }
        ::close(client_);
    }

    const Identity* identity_;
    Auth auth_;
    int listener_ = -1;
    int client_ = -1;
    SSL* ssl_ = nullptr;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::string clear_;
    std::string encrypted_;
};

MysqlOptions options_for(std::uint16_t port) {
    MysqlOptions options;
    options.host = "127.0.0.1";
    options.port = port;
    options.user = "app";
    options.password = k_password;
    return options;
}

TEST(MysqlCachingSha2, RefusedWithoutAVerifiedServerAndSaysHowToAllowIt) {
    const Identity identity;
    struct Case {
        const char* what;
        bool server_offers_tls;
        TlsMode mode;
    };
    const Case cases[] = {
        {"no TLS at all", false, TlsMode::Prefer},
        {"TLS, unverified", true, TlsMode::Prefer},
        {"TLS required, unverified", true, TlsMode::Require},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mysql8Server server(c.server_offers_tls ? &identity : nullptr, Auth::Full);
        MysqlOptions options = options_for(server.port());
        options.tls.mode = c.mode;
        Outcome<MysqlHandle> opened = connect_mysql(options);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), k_refused);
        EXPECT_EQ(server.clear().find(k_password), std::string::npos);
        EXPECT_EQ(server.encrypted().find(k_password), std::string::npos);
    }
}

TEST(MysqlCachingSha2, AcceptedOverAPinnedConnectionWithThePasswordOnlyInsideTls) {
    const Identity identity;
    const std::string pin = testing::TempDir() + "/fake-mysql8.pem";
    std::ofstream(pin) << identity.pem();
    for (const Auth auth : {Auth::Fast, Auth::Full}) {
        SCOPED_TRACE(auth == Auth::Fast ? "fast authentication" : "full authentication");
        Mysql8Server server(&identity, auth);
        MysqlOptions options = options_for(server.port());
        options.tls.mode = TlsMode::Prefer;
        options.tls.pinned_cert_file = pin;
        Outcome<MysqlHandle> opened = connect_mysql(options);
        ASSERT_TRUE(opened) << opened.error();
        opened.value().reset();
        EXPECT_EQ(server.clear().find(k_password), std::string::npos);
        if (auth == Auth::Full) {
            EXPECT_NE(server.encrypted().find(std::string(k_password) + '\0'), std::string::npos);
        }
    }
    std::remove(pin.c_str());
}

TEST(MysqlCachingSha2, APinnedConnectionRefusesAnotherCertificateBeforeAuthenticating) {
    const Identity pinned;
    const Identity other;
    const std::string pin = testing::TempDir() + "/fake-mysql8-other.pem";
    std::ofstream(pin) << pinned.pem();
    Mysql8Server server(&other, Auth::Full);
    MysqlOptions options = options_for(server.port());
    options.tls.mode = TlsMode::Require;
    options.tls.pinned_cert_file = pin;
    Outcome<MysqlHandle> opened = connect_mysql(options);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("certificate has changed"), std::string::npos) << opened.error();
    EXPECT_EQ(server.clear().find(k_password), std::string::npos);
    EXPECT_EQ(server.encrypted().find(k_password), std::string::npos);
    std::remove(pin.c_str());
}

}  // namespace
}  // namespace db
