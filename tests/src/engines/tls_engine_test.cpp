// TLS per connection against real servers: the PostgreSQL and MariaDB of the test run (no TLS)
// and a second pair with TLS on, whose certificate a test swaps by rewriting live.crt/live.key and
// asking the server to reload.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "engines/live_connection.h"
#include "engines/session.h"
#include "engines/tls_probe.h"
#include "engines/tls_trust.h"

namespace db {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

enum class Server { Plain, Tls };

ConnectionRecord record(Engine engine, Server server) {
    const bool pg = engine == Engine::Postgres;
    ConnectionRecord r;
    r.engine = engine;
    r.host = "127.0.0.1";
    const std::string port =
        env(pg ? (server == Server::Tls ? "VELM_TEST_PG_TLS_PORT" : "VELM_TEST_PG_PORT")
               : (server == Server::Tls ? "VELM_TEST_MYSQL_TLS_PORT" : "VELM_TEST_MYSQL_PORT"));
    r.port = static_cast<std::uint16_t>(std::stoi(port));
    r.user = "velm";
    r.password = env(pg ? "VELM_TEST_PG_PASSWORD" : "VELM_TEST_MYSQL_PASSWORD");
    r.database = "velm_test";
    return r;
}

std::string files(Engine engine) {
    return env(engine == Engine::Postgres ? "VELM_TEST_PG_TLS_FILES" : "VELM_TEST_MYSQL_TLS_FILES");
}

std::string cell_of(LiveConnection& c, std::string_view sql, std::size_t column) {
    Outcome<ResultSet> result = c.run_statement(sql);
    if (!result || result.value().rows.empty()) {
        return "<no row>";
    }
    return cell_text(result.value().rows[0][column]);
}

// Whether the open connection runs over TLS, as the server sees it.
bool uses_tls(LiveConnection& c) {
    if (c.engine() == Engine::Postgres) {
        return cell_of(c, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()", 0) == "true";
    }
    return !cell_of(c, "SHOW STATUS LIKE 'Ssl_cipher'", 1).empty();
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Puts NAME.crt/NAME.key in the TLS server's live files and has it read them again.
void present(Engine engine, const std::string& name) {
    const std::string dir = files(engine);
    for (const char* ext : {".crt", ".key"}) {
        // Rewritten in place: the server's ownership and mode of the live files stay.
        std::ofstream out(dir + "/live" + ext, std::ios::binary | std::ios::trunc);
        out << slurp(dir + "/" + name + ext);
    }
    Outcome<LiveConnectionPtr> admin = [&] {
        ConnectionRecord r = record(engine, Server::Tls);
        r.tls.mode = TlsMode::Disable;
        return open_connection(r);
    }();
    ASSERT_TRUE(admin) << admin.error();
    const char* reload = engine == Engine::Postgres ? "SELECT pg_reload_conf()" : "FLUSH SSL";
    ASSERT_TRUE(admin.value()->run_statement(reload));
    if (engine == Engine::Postgres) {
        // The postmaster reloads asynchronously; new connections see the file once it has.
        const std::string want = read_certificate_file(dir + "/" + name + ".crt").value().sha256;
        for (int i = 0; i < 100; ++i) {
            Outcome<TlsProbe> probe =
                probe_server_tls(engine, "127.0.0.1", record(engine, Server::Tls).port, false, {});
            if (probe && probe.value().certificate.sha256 == want) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

enum class Expect { Clear, Tls, AsksToAccept, Refused };

struct ModeCase {
    const char* what;
    Server server;
    std::optional<TlsMode> mode;
    const char* ca;  // file name in the TLS folder, or ""
    Expect expect;
};

class TlsModes : public ::testing::TestWithParam<Engine> {};

TEST_P(TlsModes, EachModeAgainstServersWithAndWithoutTls) {
    const Engine engine = GetParam();
    present(engine, "server");
    // The server's certificate is issued by the test CA: PostgreSQL cannot pin it without the
    // CA, so it is not asked about there.
    const Expect unknown = engine == Engine::Mysql ? Expect::AsksToAccept : Expect::Tls;
    const std::vector<ModeCase> cases{
        {"unset, no TLS server", Server::Plain, std::nullopt, "", Expect::Clear},
        {"unset, TLS server", Server::Tls, std::nullopt, "", Expect::Tls},
        {"disable, TLS server", Server::Tls, TlsMode::Disable, "", Expect::Clear},
        {"prefer, TLS server", Server::Tls, TlsMode::Prefer, "", unknown},
        {"prefer, no TLS server", Server::Plain, TlsMode::Prefer, "", Expect::Clear},
        {"require, TLS server", Server::Tls, TlsMode::Require, "", unknown},
        {"require, no TLS server", Server::Plain, TlsMode::Require, "", Expect::Refused},
        {"require with a CA, TLS server", Server::Tls, TlsMode::Require, "ca.crt", Expect::Tls},
        {"verify-ca, TLS server", Server::Tls, TlsMode::VerifyCa, "ca.crt", Expect::Tls},
        {"verify-ca, no TLS server", Server::Plain, TlsMode::VerifyCa, "ca.crt", Expect::Refused},
        {"verify-ca, another CA", Server::Tls, TlsMode::VerifyCa, "self1.crt", Expect::Refused},
        {"verify-full, TLS server", Server::Tls, TlsMode::VerifyFull, "ca.crt", Expect::Tls},
        {"verify-full, another CA", Server::Tls, TlsMode::VerifyFull, "self1.crt", Expect::Refused},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectionRecord r = record(engine, c.server);
        r.tls.mode = c.mode;
        if (*c.ca) {
            r.tls.ca_file = files(engine) + "/" + c.ca;
        }
        Outcome<LiveConnectionPtr> opened = open_connection(r);
        const bool connects = c.expect == Expect::Clear || c.expect == Expect::Tls;
        ASSERT_EQ(static_cast<bool>(opened), connects) << (opened ? "" : opened.error());
        if (opened) {
            EXPECT_EQ(uses_tls(*opened.value()), c.expect == Expect::Tls);
        } else {
            EXPECT_FALSE(opened.error().empty());
            EXPECT_EQ(unknown_certificate_in(opened.error()).has_value(),
                      c.expect == Expect::AsksToAccept)
                << opened.error();
        }
    }
}

TEST_P(TlsModes, VerifyFullChecksTheHostNameAndVerifyCaDoesNot) {
    const Engine engine = GetParam();
    present(engine, "wronghost");
    ConnectionRecord r = record(engine, Server::Tls);
    r.tls.ca_file = files(engine) + "/ca.crt";
    r.tls.mode = TlsMode::VerifyFull;
    EXPECT_FALSE(open_connection(r));
    r.tls.mode = TlsMode::VerifyCa;
    Outcome<LiveConnectionPtr> opened = open_connection(r);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(uses_tls(*opened.value()));
    present(engine, "server");
}

// Through an SSH tunnel the connection goes to 127.0.0.1 and verify-full checks the name that
// was typed: here a certificate for db.invalid only, reached at 127.0.0.1.
TEST_P(TlsModes, VerifyFullChecksTheNameGivenForAnotherAddress) {
    const Engine engine = GetParam();
    present(engine, "wronghost");
    struct Case {
        const char* server_name;
        bool connects;
    };
    for (const Case& c :
         {Case{"", false}, Case{"db.invalid", true}, Case{"other.invalid", false}}) {
        SCOPED_TRACE(c.server_name);
        ConnectionRecord r = record(engine, Server::Tls);
        r.tls.mode = TlsMode::VerifyFull;
        r.tls.ca_file = files(engine) + "/ca.crt";
        r.tls.server_name = c.server_name;
        Outcome<LiveConnectionPtr> opened = open_connection(r);
        ASSERT_EQ(static_cast<bool>(opened), c.connects) << (opened ? "" : opened.error());
        if (opened) {
            EXPECT_TRUE(uses_tls(*opened.value()));
        }
    }
    present(engine, "server");
}

TEST_P(TlsModes, TheFirstConnectionAsksThenThePinnedCertificateIsTheOnlyOneAccepted) {
    const Engine engine = GetParam();
    present(engine, "self1");
    const std::string dir = files(engine);
    ConnectionRecord r = record(engine, Server::Tls);
    r.tls.mode = TlsMode::Require;
    Outcome<LiveConnectionPtr> asked = open_connection(r);
    ASSERT_FALSE(asked);
    const std::optional<UnknownCertificate> question = unknown_certificate_in(asked.error());
    ASSERT_TRUE(question) << asked.error();
    const ServerCertificate self1 = read_certificate_file(dir + "/self1.crt").value();
    EXPECT_EQ(question->sha256, self1.sha256);
    EXPECT_EQ(question->server, "127.0.0.1:" + std::to_string(r.port));
    EXPECT_NE(question->subject.find("velm self-signed self1"), std::string::npos);
    EXPECT_EQ(question->sha256.size(), 32u * 3 - 1);
    EXPECT_EQ(question->not_before.size(), std::string("2027-01-03 05:00 UTC").size());

    // Accepted: the application keeps the server's PEM in a file of its own.
    Outcome<TlsProbe> probe = probe_server_tls(engine, r.host, r.port, false, {});
    ASSERT_TRUE(probe) << probe.error();
    const std::string pin =
        testing::TempDir() + "/pinned-" + std::string(engine_id(engine)) + ".pem";
    std::ofstream(pin) << probe.value().certificate.pem;
    r.tls.pinned_cert_file = pin;
    r.tls.pinned_sha256 = question->sha256;
    {
        Outcome<LiveConnectionPtr> opened = open_connection(r);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_TRUE(uses_tls(*opened.value()));
    }
    present(engine, "self2");
    Outcome<LiveConnectionPtr> refused = open_connection(r);
    ASSERT_FALSE(refused);
    const std::string now = read_certificate_file(dir + "/self2.crt").value().sha256;
    EXPECT_NE(refused.error().find("certificate has changed"), std::string::npos)
        << refused.error();
    EXPECT_NE(refused.error().find(self1.sha256), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find(now), std::string::npos) << refused.error();
    present(engine, "server");
    std::filesystem::remove(pin);
}

TEST_P(TlsModes, AClientCertificateLogsInWhereTheServerAsksForOne) {
    const Engine engine = GetParam();
    present(engine, "server");
    const std::string dir = files(engine);
    ConnectionRecord r = record(engine, Server::Tls);
    r.user = engine == Engine::Postgres ? "velm_cert" : "velm_x509";
    r.tls.mode = TlsMode::VerifyFull;
    r.tls.ca_file = dir + "/ca.crt";
    EXPECT_FALSE(open_connection(r)) << "no client certificate";
    r.tls.cert_file = dir + "/client.crt";
    r.tls.key_file = dir + "/client.key";
    Outcome<LiveConnectionPtr> opened = open_connection(r);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(uses_tls(*opened.value()));
}

// The interface's side of trust on first use: the session finds the question in the failed
// connect; the accepted fingerprint is kept as a file only when the server presents exactly that
// certificate, and a later replacement is refused with both fingerprints.
TEST_P(TlsModes, TheSessionAsksKeepsTheAcceptedCertificateAndRefusesAReplacement) {
    const Engine engine = GetParam();
    const std::string dir = files(engine);
    const std::string self1 = read_certificate_file(dir + "/self1.crt").value().sha256;
    const std::string self2 = read_certificate_file(dir + "/self2.crt").value().sha256;
    const std::string pin =
        testing::TempDir() + "/session-pin-" + std::string(engine_id(engine)) + ".pem";
    std::filesystem::remove(pin);
    present(engine, "self1");
    Session session;
    ConnectionRecord r = record(engine, Server::Tls);
    r.tls.mode = TlsMode::Prefer;
    const Uuid id = session.add_connection_local(r);
    session.wait();
    ASSERT_FALSE(session.connected());
    ASSERT_TRUE(session.tls_certificate_question()) << session.status().text;
    EXPECT_EQ(session.tls_certificate_question()->sha256, self1);
    const std::uint64_t serial = session.tls_certificate_serial();

    // The server changed between the question and the answer: nothing is kept or sent.
    present(engine, "self2");
    session.accept_tls_certificate(id, session.tls_certificate_question()->sha256, pin);
    session.connect_active();
    session.wait();
    EXPECT_FALSE(session.connected());
    EXPECT_FALSE(session.tls_certificate_question());
    EXPECT_NE(session.status().text.find("certificate has changed"), std::string::npos)
        << session.status().text;
    EXPECT_NE(session.status().text.find(self2), std::string::npos) << session.status().text;
    EXPECT_FALSE(std::filesystem::exists(pin));

    present(engine, "self1");
    session.connect_active();
    session.wait();
    ASSERT_TRUE(session.connected()) << session.status().text;
    EXPECT_EQ(session.tls_certificate_serial(), serial);
    struct stat st {};
    ASSERT_EQ(::stat(pin.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_certificate_file(pin).value().sha256, self1);

    present(engine, "self2");
    session.connect_active();
    session.wait();
    EXPECT_FALSE(session.connected());
    EXPECT_FALSE(session.tls_certificate_question());
    EXPECT_NE(session.status().text.find(self1), std::string::npos) << session.status().text;
    EXPECT_NE(session.status().text.find(self2), std::string::npos) << session.status().text;

    // Forgotten, the next connect asks again.
    session.accept_tls_certificate(id, {}, {});
    std::filesystem::remove(pin);
    session.connect_active();
    session.wait();
    ASSERT_TRUE(session.tls_certificate_question()) << session.status().text;
    EXPECT_EQ(session.tls_certificate_question()->sha256, self2);
    present(engine, "server");
}

INSTANTIATE_TEST_SUITE_P(Engines, TlsModes, ::testing::Values(Engine::Postgres, Engine::Mysql),
                         [](const auto& info) { return std::string(engine_id(info.param)); });

}  // namespace
}  // namespace db

int main(int argc, char** argv) {
    for (const char* name : {"VELM_TEST_PG_TLS_PORT", "VELM_TEST_MYSQL_TLS_PORT",
                             "VELM_TEST_PG_PORT", "VELM_TEST_MYSQL_PORT"}) {
        if (std::getenv(name) == nullptr) {
            std::fprintf(stderr, "skipped: %s is not set\n", name);
            return 77;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
