// SSH tunnel figures against the VELM_TEST_SSH_* server forwarding to the VELM_TEST_PG_* one
// (skipped with a note without them): reading 1,000 rows through our tunnel against the same
// through OpenSSH's own forwarding (`ssh -N -L`) started here, and a Connect through the tunnel
// until the worker has answered with the catalogue.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "engines/live_connection.h"
#include "engines/result_set.h"
#include "engines/worker.h"
#include "server_bench.h"

extern char** environ;

namespace {

using namespace db;
using bench::env;
using bench::median;

constexpr const char* k_name = "bench_ssh";

ConnectionRecord tunneled(const std::string& database) {
    ConnectionRecord record = bench::server_record(Engine::Postgres, "PG", database);
    record.ssh.enabled = true;
    record.ssh.host = "127.0.0.1";
    record.ssh.port = static_cast<std::uint16_t>(std::atoi(env("VELM_TEST_SSH_PORT").c_str()));
    record.ssh.user = env("VELM_TEST_SSH_USER");
    record.ssh.auth = SshAuth::KeyFile;
    record.ssh.key_file = env("VELM_TEST_SSH_KEY");
    return record;
}

std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool connectable(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// OpenSSH's client forwarding 127.0.0.1:`local` to the database, as a user would run it.
pid_t start_openssh_forward(std::uint16_t local, const std::string& known_hosts) {
    std::vector<std::string> args{"ssh",
                                  "-N",
                                  "-L",
                                  "127.0.0.1:" + std::to_string(local) + ":" +
                                      env("VELM_TEST_PG_HOST") + ":" + env("VELM_TEST_PG_PORT"),
                                  "-p",
                                  env("VELM_TEST_SSH_PORT"),
                                  "-i",
                                  env("VELM_TEST_SSH_KEY"),
                                  "-o",
                                  "BatchMode=yes",
                                  "-o",
                                  "ExitOnForwardFailure=yes",
                                  "-o",
                                  "StrictHostKeyChecking=yes",
                                  "-o",
                                  "UserKnownHostsFile=" + known_hosts,
                                  "-F",
                                  "/dev/null",
                                  env("VELM_TEST_SSH_USER") + "@127.0.0.1"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "ssh", nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    for (int i = 0; i < 500 && !connectable(local); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

double select_ms(LiveConnection& connection, const char* sql) {
    const std::int64_t start = monotonic_ns();
    if (!bench::run_ok(k_name, connection, sql)) {
        return -1;
    }
    return elapsed_ms_since(start);
}

void bench_select(const ConnectionRecord& record, const std::string& known_hosts) {
    const char* sql = "SELECT * FROM t_ssh ORDER BY id LIMIT 1000";
    Outcome<LiveConnectionPtr> ours = open_connection(record);
    const std::uint16_t local = free_port();
    const pid_t openssh = start_openssh_forward(local, known_hosts);
    ConnectionRecord through_openssh = record;
    through_openssh.ssh = {};
    through_openssh.host = "127.0.0.1";
    through_openssh.port = local;
    Outcome<LiveConnectionPtr> theirs = open_connection(through_openssh);
    if (!ours || !theirs) {
        std::fprintf(stderr, "%s: %s\n", k_name,
                     !ours ? ours.error().c_str() : theirs.error().c_str());
    } else {
        std::vector<double> a, b;
        for (int i = 0; i < 31; ++i) {
            a.push_back(select_ms(*ours.value(), sql));
            b.push_back(select_ms(*theirs.value(), sql));
        }
        const double x = median(a);
        const double y = median(b);
        std::printf("RATIO ssh_select_1000_pg %.3f %.3f %.2f\n", x, y, x / y);
    }
    if (openssh > 0) {
        ::kill(openssh, SIGTERM);
        int status = 0;
        ::waitpid(openssh, &status, 0);
    }
}

void bench_connect(const ConnectionRecord& record) {
    WorkerHandle worker = WorkerHandle::start();
    std::vector<double> times;
    for (int i = 0; i < 11; ++i) {
        const std::int64_t start = monotonic_ns();
        worker.send(Connect{record});
        bool connected = false;
        for (bool waiting = true; waiting;) {
            for (WorkerReply& reply : worker.poll()) {
                waiting = false;
                if (const auto* failed = std::get_if<ConnectFailed>(&reply)) {
                    std::fprintf(stderr, "%s: %s\n", k_name, failed->error.c_str());
                } else {
                    connected = std::holds_alternative<Connected>(reply);
                }
            }
            if (waiting) {
                usleep(50);
            }
        }
        if (!connected) {
            return;
        }
        times.push_back(elapsed_ms_since(start));
    }
    std::printf("BENCH ssh_connect_pg %.2f ms\n", median(times));
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (env("VELM_TEST_PG_HOST").empty() || env("VELM_TEST_SSH_PORT").empty()) {
        std::fprintf(stderr, "%s: no PostgreSQL or SSH server (VELM_TEST_*), skipped\n", k_name);
        return 0;
    }
    // This process's own HOME, so the server's throw-away key is known without touching yours.
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("velm-bench-ssh-" + std::to_string(getpid()));
    std::filesystem::create_directories(home / ".ssh");
    const std::string known_hosts = (home / ".ssh" / "known_hosts").string();
    std::ofstream(known_hosts) << env("VELM_TEST_SSH_HOST_KEY") << "\n";
    ::setenv("HOME", home.c_str(), 1);

    const std::string database = env("VELM_TEST_PG_DATABASE");
    Outcome<LiveConnectionPtr> admin =
        open_postgres(bench::server_record(Engine::Postgres, "PG", database));
    if (!admin) {
        std::fprintf(stderr, "%s: server not reachable, skipped: %s\n", k_name,
                     admin.error().c_str());
        return 0;
    }
    const std::string table_sql =
        "CREATE TABLE t_ssh AS SELECT i::int8 AS id, (i % 1000)::int4 AS a, 'name ' || i AS b, "
        "i * 0.5::float8 AS c, (i / 7.0)::numeric(12,4) AS d, "
        "timestamptz '2024-01-01' + i * interval '1 second' AS e, i % 2 = 0 AS f, "
        "md5(i::text)::varchar(32) AS g FROM generate_series(1, 10000) i";
    bench::run_ok(k_name, *admin.value(), "DROP TABLE IF EXISTS t_ssh");
    if (bench::run_ok(k_name, *admin.value(), table_sql)) {
        const ConnectionRecord record = tunneled(database);
        bench_select(record, known_hosts);
        bench_connect(record);
    }
    bench::run_ok(k_name, *admin.value(), "DROP TABLE IF EXISTS t_ssh");
    std::filesystem::remove_all(home);
    return 0;
}
