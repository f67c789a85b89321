#include "ssh_test_server.h"

#include "engines/live_connection.h"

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
#include <sstream>
#include <thread>

extern char** environ;

namespace db::test {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool ssh_server_present() {
    return !env("VELM_TEST_SSH_PORT").empty() && !env("VELM_TEST_SSH_KEY").empty();
}

namespace {

std::string scratch_database_name() {
    return "velm_ssh_" + std::to_string(::getpid());
}

// The engine's server directly, on its own database.
ConnectionRecord direct_admin(Engine engine) {
    ConnectionRecord record;
    record.engine = engine;
    const char* prefix = engine == Engine::Mysql ? "VELM_TEST_MYSQL_" : "VELM_TEST_PG_";
    const auto var = [&](const char* what) { return env((std::string(prefix) + what).c_str()); };
    record.host = var("HOST");
    record.port = static_cast<std::uint16_t>(std::atoi(var("PORT").c_str()));
    record.user = var("USER");
    record.password = var("PASSWORD");
    record.database = var("DATABASE");
    return record;
}

bool run_on(Engine engine, const std::string& sql) {
    Outcome<LiveConnectionPtr> admin = open_connection(direct_admin(engine));
    if (!admin) {
        std::fprintf(stderr, "%s\n", admin.error().c_str());
        return false;
    }
    Outcome<ResultSet> done = admin.value()->run_statement(sql);
    if (!done) {
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), done.error().c_str());
    }
    return done.ok();
}

}  // namespace

bool create_scratch_databases() {
    return run_on(Engine::Postgres, "CREATE DATABASE " + scratch_database_name()) &&
           run_on(Engine::Mysql, "CREATE DATABASE " + scratch_database_name());
}

void drop_scratch_databases() {
    run_on(Engine::Postgres,
           "DROP DATABASE IF EXISTS " + scratch_database_name() + " WITH (FORCE)");
    run_on(Engine::Mysql, "DROP DATABASE IF EXISTS " + scratch_database_name());
}

ConnectionRecord tunneled_record(Engine engine) {
    ConnectionRecord record;
    record.id = Uuid::random_v4();
    record.engine = engine;
    const char* prefix = engine == Engine::Mysql ? "VELM_TEST_MYSQL_" : "VELM_TEST_PG_";
    const auto var = [&](const char* what) { return env((std::string(prefix) + what).c_str()); };
    record.name = engine == Engine::Mysql ? "MariaDB through SSH" : "PostgreSQL through SSH";
    record.host = var("HOST");
    record.port = static_cast<std::uint16_t>(std::atoi(var("PORT").c_str()));
    record.user = var("USER");
    record.password = var("PASSWORD");
    record.database = scratch_database_name();
    record.ssh.enabled = true;
    record.ssh.host = "127.0.0.1";
    record.ssh.port = static_cast<std::uint16_t>(std::atoi(env("VELM_TEST_SSH_PORT").c_str()));
    record.ssh.user = env("VELM_TEST_SSH_USER");
    record.ssh.auth = SshAuth::KeyFile;
    record.ssh.key_file = env("VELM_TEST_SSH_KEY");
    return record;
}

std::string ssh_label() {
    return "127.0.0.1:" + env("VELM_TEST_SSH_PORT");
}

std::string sshd_log() {
    const std::filesystem::path config = env("VELM_TEST_SSHD_CONFIG");
    std::ifstream in(config.parent_path() / "server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

std::filesystem::path scratch_home() {
    static const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("velm-ssh-home-" + std::to_string(::getpid()));
    return home;
}

}  // namespace

void set_known_hosts(const std::vector<std::string>& lines) {
    std::filesystem::remove_all(scratch_home());
    std::filesystem::create_directories(scratch_home() / ".ssh");
    ::setenv("HOME", scratch_home().c_str(), 1);
    std::ofstream out(known_hosts_path());
    for (const std::string& line : lines) {
        out << line << "\n";
    }
}

void remove_scratch_home() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_home(), ignored);
}

std::string known_hosts_path() {
    return (scratch_home() / ".ssh" / "known_hosts").string();
}

std::string openssh_fingerprint(const std::string& key_line) {
    const std::filesystem::path file = scratch_home() / "key.pub";
    {
        std::ofstream out(file);
        // A known_hosts line starts with the host; ssh-keygen -l wants the key alone.
        out << key_line.substr(key_line.find(' ') + 1) << "\n";
    }
    const std::string command = "ssh-keygen -l -E sha256 -f " + file.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[512] = {};
    std::string line = pipe && std::fgets(buffer, sizeof buffer, pipe) ? buffer : "";
    if (pipe) {
        ::pclose(pipe);
    }
    std::istringstream fields(line);
    std::string bits;
    std::string fingerprint;
    fields >> bits >> fingerprint;
    return fingerprint;
}

namespace {

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
            bool own_group) {
    std::vector<std::string> args = argv;
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        environment.emplace_back(*e);
    }
    environment.insert(environment.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> c_args = c_strings(args);
    std::vector<char*> c_env = c_strings(environment);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, c_args[0], nullptr, &attributes, c_args.data(), c_env.data()) != 0) {
        pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    return pid;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extra_env)
    : pid_(spawn(argv, extra_env, true)) {}

void ChildProcess::kill() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

int run_command(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    const pid_t pid = spawn(argv, extra_env, false);
    if (pid <= 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

bool wait_for_text(const std::string& path, const std::string& text, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path);
        std::stringstream content;
        content << in.rdbuf();
        if (content.str().find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace db::test
