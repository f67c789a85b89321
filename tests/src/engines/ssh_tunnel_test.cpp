// Connections through a real OpenSSH server to the test PostgreSQL and MariaDB: every
// authentication method, the host key checks, the failures and cancelling through the tunnel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "engines/live_connection.h"
#include "engines/open_rest.h"
#include "engines/session.h"
#include "engines/ssh_settings.h"
#include "ssh_test_server.h"

namespace db::test {
namespace {

using namespace std::chrono_literals;

std::string first_cell(LiveConnection& connection, std::string_view sql) {
    Outcome<ResultSet> result = connection.run_statement(sql);
    EXPECT_TRUE(result.ok()) << sql << ": " << (result ? "" : result.error());
    if (!result || result.value().rows.empty() || result.value().rows[0].empty()) {
        return {};
    }
    return cell_text(result.value().rows[0][0]);
}

class SshTunnelTest : public ::testing::TestWithParam<Engine> {
  protected:
    void SetUp() override { set_known_hosts({env("VELM_TEST_SSH_HOST_KEY")}); }
    ConnectionRecord record() const { return tunneled_record(GetParam()); }
    std::string sleep_sql(int seconds) const {
        return (GetParam() == Engine::Mysql ? "SELECT SLEEP(" : "SELECT pg_sleep(") +
               std::to_string(seconds) + ")";
    }
};

// A throw-away agent holding the test key, for the agent method.
class Agent {
  public:
    Agent()
        : socket_(std::filesystem::temp_directory_path() /
                  ("velm-agent-" + std::to_string(::getpid()) + ".sock")),
          process_({"ssh-agent", "-D", "-a", socket_.string()}) {
        for (int i = 0; i < 200 && !std::filesystem::exists(socket_); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        added_ = run_command({"ssh-add", "-q", env("VELM_TEST_SSH_KEY")},
                             {"SSH_AUTH_SOCK=" + socket_.string()}) == 0;
        ::setenv("SSH_AUTH_SOCK", socket_.c_str(), 1);
    }
    ~Agent() {
        ::unsetenv("SSH_AUTH_SOCK");
        process_.kill();
        std::filesystem::remove(socket_);
    }
    bool ready() const { return added_; }

  private:
    std::filesystem::path socket_;
    ChildProcess process_;
    bool added_ = false;
};

TEST_P(SshTunnelTest, EveryAuthenticationMethodConnectsAndRuns) {
    struct Case {
        const char* name;
        SshAuth auth;
    };
    for (const Case& c : {Case{"key file", SshAuth::KeyFile}, Case{"agent", SshAuth::Agent},
                          Case{"password", SshAuth::Password}}) {
        SCOPED_TRACE(c.name);
        ConnectionRecord r = record();
        r.ssh.auth = c.auth;
        std::optional<Agent> agent;
        if (c.auth == SshAuth::Agent) {
            agent.emplace();
            ASSERT_TRUE(agent->ready());
        }
        if (c.auth == SshAuth::Password) {
            r.ssh.secret = env("VELM_TEST_SSH_PASSWORD");
            if (r.ssh.secret.empty()) {
                // The last case: the server scripts make a password account only as root.
                GTEST_SKIP() << "no SSH password account (VELM_TEST_SSH_PASSWORD unset)";
            }
            r.ssh.key_file.clear();
        }
        Outcome<LiveConnectionPtr> opened = open_connection(r);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(first_cell(*opened.value(), "SELECT 41 + 1"), "42");
        Outcome<Catalog> catalog = opened.value()->load_catalog();
        EXPECT_TRUE(catalog.ok()) << (catalog ? "" : catalog.error());
    }
}

TEST_P(SshTunnelTest, UnknownHostIsAskedAboutThenAcceptedAndRemembered) {
    set_known_hosts({});
    ConnectionRecord r = record();
    Outcome<LiveConnectionPtr> first = open_connection(r);
    ASSERT_FALSE(first.ok());
    std::optional<UnknownHostKey> question = unknown_host_key_in(first.error());
    ASSERT_TRUE(question) << first.error();
    EXPECT_EQ(question->host, ssh_label());
    EXPECT_EQ(question->key_type, "ED25519");
    EXPECT_EQ(question->fingerprint, openssh_fingerprint(env("VELM_TEST_SSH_HOST_KEY")));

    // Another key's fingerprint accepts nothing.
    r.ssh.accepted_fingerprint = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    Outcome<LiveConnectionPtr> wrong = open_connection(r);
    ASSERT_FALSE(wrong.ok());
    EXPECT_TRUE(unknown_host_key_in(wrong.error())) << wrong.error();

    r.ssh.accepted_fingerprint = question->fingerprint;
    Outcome<LiveConnectionPtr> accepted = open_connection(r);
    ASSERT_TRUE(accepted.ok()) << accepted.error();
    EXPECT_EQ(first_cell(*accepted.value(), "SELECT 1"), "1");
    // OpenSSH itself finds the entry that was written.
    EXPECT_EQ(run_command({"ssh-keygen", "-q", "-F", "[127.0.0.1]:" + env("VELM_TEST_SSH_PORT"),
                           "-f", known_hosts_path()}),
              0);

    r.ssh.accepted_fingerprint.clear();
    Outcome<LiveConnectionPtr> remembered = open_connection(r);
    EXPECT_TRUE(remembered.ok()) << remembered.error();
}

TEST_P(SshTunnelTest, ChangedHostKeyIsRefusedBeforeAnyLogin) {
    // Another ed25519 key recorded for the same host and port.
    set_known_hosts(
        {"[127.0.0.1]:" + env("VELM_TEST_SSH_PORT") +
         " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIG3b7m5cVHq2I1bGQ9rVb0cD5u2yXo1aHk8vQ4bLQ3tE"});
    const std::string log_before = sshd_log();
    ConnectionRecord r = record();
    r.ssh.accepted_fingerprint = "SHA256:anything";  // accepting applies to unknown hosts only
    Outcome<LiveConnectionPtr> opened = open_connection(r);
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().find("has changed"), std::string::npos) << opened.error();
    EXPECT_NE(opened.error().find("nothing was sent"), std::string::npos) << opened.error();
    std::this_thread::sleep_for(100ms);
    const std::string added = sshd_log().substr(log_before.size());
    EXPECT_EQ(added.find("authenticating user"), std::string::npos) << added;
    EXPECT_EQ(added.find("Accepted"), std::string::npos) << added;
}

TEST_P(SshTunnelTest, FailuresNameTheirCause) {
    const std::string other_key =
        (std::filesystem::temp_directory_path() / ("velm-other-key-" + std::to_string(::getpid())))
            .string();
    std::filesystem::remove(other_key);
    ASSERT_EQ(
        run_command({"ssh-keygen", "-q", "-t", "ed25519", "-N", "pass phrase", "-f", other_key}),
        0);
    struct Case {
        const char* name;
        void (*change)(ConnectionRecord&, const std::string&);
        std::string expected;
    };
    const std::string who = " for " + env("VELM_TEST_SSH_USER");
    const Case cases[] = {
        {"wrong password",
         [](ConnectionRecord& r, const std::string&) {
             r.ssh.auth = SshAuth::Password;
             r.ssh.secret = "not the password";
         },
         "The SSH server " + ssh_label() + " refused the password" + who},
        {"key not authorised",
         [](ConnectionRecord& r, const std::string& key) {
             r.ssh.key_file = key;
             r.ssh.secret = "pass phrase";
         },
         "The SSH server " + ssh_label() + " refused the key file " + other_key + who},
        {"wrong passphrase",
         [](ConnectionRecord& r, const std::string& key) {
             r.ssh.key_file = key;
             r.ssh.secret = "wrong";
         },
         "The SSH key file " + other_key +
             " could not be opened (wrong passphrase, or not a private key)"},
        {"missing key file",
         [](ConnectionRecord& r, const std::string& key) { r.ssh.key_file = key + ".missing"; },
         "The SSH key file " + other_key + ".missing could not be read"},
        {"no key file here",
         [](ConnectionRecord& r, const std::string&) { r.ssh.key_file.clear(); },
         "No SSH key file is set for this connection on this machine, and there is no "
         "~/.ssh/id_ed25519, id_ecdsa or id_rsa"},
        {"no agent", [](ConnectionRecord& r, const std::string&) { r.ssh.auth = SshAuth::Agent; },
         "No SSH agent is running (SSH_AUTH_SOCK is not set)"},
        {"server unreachable",
         [](ConnectionRecord& r, const std::string&) { r.ssh.port = free_port(); },
         "could not be reached"},
        {"channel refused", [](ConnectionRecord& r, const std::string&) { r.port = free_port(); },
         "could not open a channel to " + env("VELM_TEST_PG_HOST") + ":"},
    };
    ::unsetenv("SSH_AUTH_SOCK");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRecord r = record();
        c.change(r, other_key);
        const auto start = std::chrono::steady_clock::now();
        Outcome<LiveConnectionPtr> opened = open_connection(r);
        ASSERT_FALSE(opened.ok());
        EXPECT_NE(opened.error().find(c.expected), std::string::npos) << opened.error();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    }
    std::filesystem::remove(other_key);
    std::filesystem::remove(other_key + ".pub");
}

// A profile from another machine has no key path here: OpenSSH's default identity is used.
TEST_P(SshTunnelTest, WithoutAKeyPathTheDefaultIdentityIsUsed) {
    std::filesystem::copy_file(env("VELM_TEST_SSH_KEY"),
                               std::filesystem::path(env("HOME")) / ".ssh" / "id_ed25519");
    ConnectionRecord r = record();
    r.ssh.key_file.clear();
    Outcome<LiveConnectionPtr> opened = open_connection(r);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(first_cell(*opened.value(), "SELECT 3"), "3");
}

// A read past the row cap keeps its rest open through the tunnel as it does without one.
TEST_P(SshTunnelTest, AReadKeepsItsRestOpenThroughTheTunnel) {
    Outcome<LiveConnectionPtr> opened = open_connection(record());
    ASSERT_TRUE(opened.ok()) << opened.error();
    const char* sql = GetParam() == Engine::Postgres ? "SELECT g FROM generate_series(1, 3000) AS g"
                                                     : "SELECT seq FROM seq_1_to_3000";
    Outcome<KeptResult> kept = opened.value()->run_keeping_rest(sql);
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(kept.value().first.rows.size(), k_max_rows);
    ASSERT_NE(kept.value().rest, nullptr);
    kept.value().rest->close();
    EXPECT_EQ(first_cell(*opened.value(), "SELECT 4"), "4");
}

TEST_P(SshTunnelTest, CancelReachesTheServerThroughTheTunnel) {
    Outcome<LiveConnectionPtr> opened = open_connection(record());
    ASSERT_TRUE(opened.ok()) << opened.error();
    LiveConnection& connection = *opened.value();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto start = std::chrono::steady_clock::now();
        auto running =
            std::async(std::launch::async, [&] { return connection.run_statement(sleep_sql(30)); });
        std::this_thread::sleep_for(300ms);
        std::promise<void> delivered;
        start_cancel(connection.cancel_token(), [&delivered] { delivered.set_value(); });
        ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
        Outcome<ResultSet> outcome = running.get();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_EQ(delivered.get_future().wait_for(10s), std::future_status::ready);
        if (GetParam() == Engine::Postgres) {
            ASSERT_FALSE(outcome.ok());
            EXPECT_NE(outcome.error().find("cancel"), std::string::npos) << outcome.error();
        } else if (outcome.ok()) {
            // MariaDB's SLEEP answers 1 when killed between rows, an error while it sleeps.
            EXPECT_EQ(cell_text(outcome.value().rows.at(0).at(0)), "1");
        } else {
            EXPECT_NE(outcome.error().find("interrupted"), std::string::npos) << outcome.error();
        }
        // The connection stays usable after the cancel.
        EXPECT_EQ(first_cell(connection, "SELECT 2"), "2");
    }
}

// A server of this test alone on `port` that serves one connection in its own process (-d),
// so that stopping it ends the session; the test's known_hosts knows its key.
std::unique_ptr<ChildProcess> private_sshd(std::uint16_t port) {
    const std::string log = (std::filesystem::temp_directory_path() /
                             ("velm-sshd-" + std::to_string(::getpid()) + ".log"))
                                .string();
    std::filesystem::remove(log);
    std::vector<std::string> argv;
    if (::getuid() == 0) {
        const std::string user = env("VELM_TEST_SSH_USER");
        argv = {"setpriv", "--reuid=" + user, "--regid=" + user, "--init-groups", "--"};
    }
    for (const std::string& arg :
         {env("VELM_TEST_SSHD"), std::string("-d"), std::string("-E"), log, std::string("-f"),
          env("VELM_TEST_SSHD_CONFIG"), std::string("-p"), std::to_string(port)}) {
        argv.push_back(arg);
    }
    auto sshd = std::make_unique<ChildProcess>(argv);
    // Probing the port would use up the one connection: the log says when it listens.
    EXPECT_TRUE(wait_for_text(log, "Server listening", 10000));
    std::filesystem::remove(log);
    set_known_hosts(
        {"[127.0.0.1]:" + std::to_string(port) + " " +
         env("VELM_TEST_SSH_HOST_KEY").substr(env("VELM_TEST_SSH_HOST_KEY").find(' ') + 1)});
    return sshd;
}

TEST_P(SshTunnelTest, ServerStoppedMidStatementFailsWithTheTunnelsMessage) {
    const std::uint16_t port = free_port();
    std::unique_ptr<ChildProcess> sshd = private_sshd(port);
    ConnectionRecord r = record();
    r.ssh.port = port;
    Outcome<LiveConnectionPtr> opened = open_connection(r);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto running =
        std::async(std::launch::async, [&] { return opened.value()->run_statement(sleep_sql(4)); });
    std::this_thread::sleep_for(300ms);
    sshd->kill();  // the listener and the session's own process
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    Outcome<ResultSet> outcome = running.get();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(),
              "The SSH connection to 127.0.0.1:" + std::to_string(port) + " was lost");
    Outcome<ResultSet> after = opened.value()->run_statement("SELECT 1");
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error(), outcome.error());
}

// The interface's side: the question, the answer, the secret kept out of the listed record, a
// lost tunnel that leaves the connection closed, and Connect opening a new one.
TEST(SshSession, UnknownHostAcceptLostAndReconnect) {
    const std::uint16_t port = free_port();
    std::unique_ptr<ChildProcess> sshd = private_sshd(port);
    set_known_hosts({});
    Session session;
    ConnectionRecord r = tunneled_record(Engine::Postgres);
    r.ssh.port = port;
    r.ssh.auth = SshAuth::Password;
    r.ssh.secret = env("VELM_TEST_SSH_PASSWORD");
    r.ssh.key_file.clear();
    if (r.ssh.secret.empty()) {
        r.ssh.auth = SshAuth::KeyFile;
        r.ssh.key_file = env("VELM_TEST_SSH_KEY");
    }
    session.add_connection_local(r);
    EXPECT_EQ(session.active_subtitle(),
              r.host + ":" + std::to_string(r.port) + "/" + r.database + " via 127.0.0.1");
    EXPECT_TRUE(session.active_record()->ssh.secret.empty());
    EXPECT_TRUE(session.active_record()->password.empty());
    session.wait();
    ASSERT_FALSE(session.connected());
    ASSERT_TRUE(session.ssh_host_key_question()) << session.status().text;
    EXPECT_EQ(session.ssh_host_key_question()->key_type, "ED25519");

    // The one connection -d serves went to the question: a fresh server on the same port.
    sshd = private_sshd(port);
    set_known_hosts({});
    session.accept_ssh_host_key(session.active_record()->id,
                                session.ssh_host_key_question()->fingerprint);
    session.connect_active();
    session.wait();
    ASSERT_TRUE(session.connected()) << session.status().text;
    EXPECT_FALSE(session.ssh_host_key_question());

    session.run("SELECT pg_sleep(4)");
    std::this_thread::sleep_for(300ms);
    sshd->kill();
    session.wait();
    EXPECT_EQ(session.status().text,
              "The SSH connection to 127.0.0.1:" + std::to_string(port) + " was lost");
    EXPECT_FALSE(session.connected());
    EXPECT_FALSE(session.active_record()->connected);

    sshd = private_sshd(port);
    session.connect_active();
    session.wait();
    EXPECT_TRUE(session.connected()) << session.status().text;
}

INSTANTIATE_TEST_SUITE_P(Engines, SshTunnelTest, ::testing::Values(Engine::Postgres, Engine::Mysql),
                         [](const auto& info) {
                             return std::string(engine_display_name(info.param));
                         });

}  // namespace
}  // namespace db::test

int main(int argc, char** argv) {
    for (const char* name : {"VELM_TEST_SSH_PORT", "VELM_TEST_SSH_KEY", "VELM_TEST_SSH_HOST_KEY",
                             "VELM_TEST_SSHD", "VELM_TEST_PG_HOST", "VELM_TEST_MYSQL_HOST"}) {
        if (std::getenv(name) == nullptr) {
            std::fprintf(stderr, "no SSH, PostgreSQL or MariaDB test server (%s unset): skipped\n",
                         name);
            return 77;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (!db::test::create_scratch_databases()) {
        return 1;
    }
    const int status = RUN_ALL_TESTS();
    db::test::drop_scratch_databases();
    db::test::remove_scratch_home();
    return status;
}
