# The throw-away OpenSSH server of the tunnel tests: sourced by servers.sh. It listens on a free
# 127.0.0.1 port with its own host key, runs unprivileged and allows only local forwarding.
#
# Exports VELM_TEST_SSH_PORT, VELM_TEST_SSH_USER, VELM_TEST_SSH_KEY (a private key without
# passphrase), VELM_TEST_SSH_HOST_KEY (the server's public host key line), VELM_TEST_SSHD and
# VELM_TEST_SSHD_CONFIG (for tests that start and stop a server of their own), and, when run as
# root, VELM_TEST_SSH_PASSWORD: the password of a throw-away account created for this run only.

velm_sshd_pid=""
velm_ssh_account=""
velm_ssh_pam_file=""

velm_start_sshd() {
  [ -x /usr/sbin/sshd ] || return 1
  local dir="$velm_server_root/ssh" user password="" tag
  tag=$(head -c 4 /dev/urandom | od -An -tx1 | tr -d ' \n')
  mkdir -p "$dir"
  ssh-keygen -q -t ed25519 -N '' -C velm-test-host -f "$dir/host_key" || return 1
  ssh-keygen -q -t ed25519 -N '' -C velm-test-user -f "$dir/user_key" || return 1
  cp "$dir/user_key.pub" "$dir/authorized_keys"
  local use_pam=no
  if [ "$(id -u)" -eq 0 ]; then
    # Only root can make an account with a password; sshd, running as that account, checks its
    # own password through PAM under a service file of this run.
    user="velm-ssh-$tag"
    useradd --system --no-create-home --home-dir "$dir" --shell /bin/sh "$user" || return 1
    velm_ssh_account=$user
    password=$(velm_random_secret)
    printf '%s:%s\n' "$user" "$password" | chpasswd || return 1
    velm_ssh_pam_file="/etc/pam.d/velm-sshd-$tag"
    printf 'auth required pam_unix.so\naccount required pam_unix.so\nsession required pam_permit.so\n' \
      >"$velm_ssh_pam_file"
    use_pam=yes
    chown -R "$user" "$dir"
  else
    user=$(id -un)
  fi
  # PAM names its service after the program: the link gives this run's service file.
  ln -s /usr/sbin/sshd "$dir/velm-sshd-$tag"
  local port
  port=$(velm_free_port)
  cat >"$dir/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $dir/host_key
PidFile none
AuthorizedKeysFile $dir/authorized_keys
StrictModes no
UsePAM $use_pam
KbdInteractiveAuthentication no
PasswordAuthentication $use_pam
PubkeyAuthentication yes
AllowTcpForwarding local
AllowAgentForwarding no
X11Forwarding no
PermitTTY no
PermitUserRC no
AllowUsers $user
CONF
  [ "$(id -u)" -eq 0 ] && chown "$user" "$dir/sshd_config"
  velm_exec_as "$user" "$dir/velm-sshd-$tag" -D -e -f "$dir/sshd_config" >"$dir/server.log" 2>&1 &
  velm_sshd_pid=$!
  if ! velm_wait_ready "$velm_sshd_pid" 30 grep -q "Server listening" "$dir/server.log"; then
    cat "$dir/server.log" >&2
    velm_kill_pid "$velm_sshd_pid"
    velm_sshd_pid=""
    return 1
  fi
  export VELM_TEST_SSH_PORT=$port VELM_TEST_SSH_USER=$user VELM_TEST_SSH_KEY="$dir/user_key"
  export VELM_TEST_SSH_HOST_KEY="[127.0.0.1]:$port $(cut -d' ' -f1,2 "$dir/host_key.pub")"
  export VELM_TEST_SSHD="$dir/velm-sshd-$tag" VELM_TEST_SSHD_CONFIG="$dir/sshd_config"
  if [ -n "$password" ]; then
    export VELM_TEST_SSH_PASSWORD=$password
  fi
  echo "OpenSSH on 127.0.0.1:$port (pid $velm_sshd_pid, user $user)"
}

# Removes the account and PAM file this run created, and nothing else.
velm_remove_ssh_account() {
  if [ -n "$velm_ssh_account" ]; then
    userdel "$velm_ssh_account" 2>/dev/null || true
  fi
  if [ -n "$velm_ssh_pam_file" ]; then
    rm -f "$velm_ssh_pam_file"
  fi
  velm_ssh_account="" velm_ssh_pam_file=""
}
