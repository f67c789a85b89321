// The throw-away OpenSSH server of the test run (VELM_TEST_SSH_*), records that reach the test
// PostgreSQL and MariaDB through it, a scratch HOME whose known_hosts the tests control, and
// processes the tests start themselves (an ssh-agent, a private sshd they can kill).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "engines/connection_record.h"

namespace db::test {

std::string env(const char* name);
bool ssh_server_present();

// The server's user, key-file method, on 127.0.0.1:VELM_TEST_SSH_PORT, to the database of the
// engine's VELM_TEST_* variables (as seen from the SSH server).
ConnectionRecord tunneled_record(Engine engine);
std::string ssh_label();
// A database of this process on each server, so catalogue loads meet no other test's DDL;
// created before the tests and dropped after them. False when a server refused.
bool create_scratch_databases();
void drop_scratch_databases();
// Removes the scratch HOME of set_known_hosts.
void remove_scratch_home();
std::string sshd_log();

// A fresh HOME for this process with ~/.ssh/known_hosts holding `lines`.
void set_known_hosts(const std::vector<std::string>& lines);
std::string known_hosts_path();
// OpenSSH's own "SHA256:…" fingerprint of a public key line.
std::string openssh_fingerprint(const std::string& key_line);

// A child process that is killed (its whole process group) when the holder goes.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { kill(); }
    void kill();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// Runs a command to its end; its exit status.
int run_command(const std::vector<std::string>& argv,
                const std::vector<std::string>& extra_env = {});
// A TCP port nothing listens on.
std::uint16_t free_port();
// Polls a file until it holds `text`.
bool wait_for_text(const std::string& path, const std::string& text, int timeout_ms);

}  // namespace db::test
