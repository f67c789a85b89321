# Starts throw-away PostgreSQL, MariaDB and OpenSSH servers on 127.0.0.1 for the tests and
# benchmarks, and exports where they are (VELM_TEST_PG_*, VELM_TEST_MYSQL_*, VELM_TEST_SSH_*).
# Sourced; velm_stop_servers ends exactly the server processes started here, by their PID.

velm_free_port() {
  python3 - <<'PY'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

source "$(dirname "${BASH_SOURCE[0]}")/sshd.sh"

velm_random_secret() {
  head -c 18 /dev/urandom | base64 | tr -d '/+='
}

velm_pg_pid=""
velm_mysql_pid=""
source "$(dirname "${BASH_SOURCE[0]}")/tls_servers.sh"
velm_server_root=""

# Under CI (CI=true) a server that does not start fails the run here, by name: its tests would
# otherwise only be skipped. A developer's run goes on and its tests skip.
velm_start_servers() {
  velm_server_root=$(mktemp -d /tmp/velm-servers.XXXXXX)
  chmod 755 "$velm_server_root"
  local failed=()
  velm_start_pg || failed+=("PostgreSQL")
  velm_start_mysql || failed+=("MariaDB")
  velm_start_tls_pg || failed+=("PostgreSQL with TLS")
  velm_start_tls_mysql || failed+=("MariaDB with TLS")
  velm_start_sshd || failed+=("OpenSSH")
  local name
  for name in "${failed[@]}"; do
    if [ "${CI:-}" = "true" ]; then
      echo "error: $name did not start (its log is printed above); CI needs every server" >&2
    else
      echo "warning: $name did not start; its tests will be skipped" >&2
    fi
  done
  if [ ${#failed[@]} -gt 0 ] && [ "${CI:-}" = "true" ]; then
    return 1
  fi
  return 0
}

# velm_as USER command...: runs the command as an unprivileged user when we are root.
velm_as() {
  local user=$1; shift
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid="$user" --regid="$user" --init-groups -- "$@"
  else
    "$@"
  fi
}

# velm_exec_as USER command...: the same, replacing the calling shell. Started with `&`, the
# background job's PID ($!) is then the server's own PID, the one to stop.
velm_exec_as() {
  local user=$1; shift
  if [ "$(id -u)" -eq 0 ]; then
    exec setpriv --reuid="$user" --regid="$user" --init-groups -- "$@"
  else
    exec "$@"
  fi
}

# velm_wait_ready PID SECONDS command...: polls the command until it succeeds, the process PID
# has exited, or SECONDS have passed.
velm_wait_ready() {
  local pid=$1 seconds=$2; shift 2
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -lt $deadline ]; do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# velm_kill_pid PID: TERM, a bounded wait, then KILL.
velm_kill_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  local i
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

velm_start_pg() {
  local bin
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -x "$bin/initdb" ] || return 1
  local dir="$velm_server_root/pg" user=postgres
  [ "$(id -u)" -eq 0 ] || user=$(id -un)
  mkdir -p "$dir" && chown "$user" "$dir"
  local password port
  password=$(velm_random_secret)
  port=$(velm_free_port)
  printf '%s\n' "$password" >"$dir/pwfile"
  chown "$user" "$dir/pwfile"
  velm_as "$user" "$bin/initdb" -D "$dir/data" -U velm --pwfile="$dir/pwfile" -A scram-sha-256 \
    -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; return 1; }
  rm -f "$dir/pwfile"
  # A role without a password, for the tests of password-less logins.
  cat >"$dir/data/pg_hba.conf" <<HBA
local all all scram-sha-256
host all velm_nopw 127.0.0.1/32 trust
host all all 127.0.0.1/32 scram-sha-256
HBA
  velm_exec_as "$user" "$bin/postgres" -D "$dir/data" -c listen_addresses=127.0.0.1 -p "$port" \
    -c unix_socket_directories="$dir" -c fsync=off -c max_connections=50 \
    >"$dir/server.log" 2>&1 &
  velm_pg_pid=$!
  # Ready when the server says so on its own socket, not after a guessed time.
  if ! velm_wait_ready "$velm_pg_pid" 60 "$bin/pg_isready" -q -h "$dir" -p "$port"; then
    cat "$dir/server.log" >&2
    velm_kill_pid "$velm_pg_pid"
    velm_pg_pid=""
    return 1
  fi
  PGPASSWORD="$password" psql -h 127.0.0.1 -p "$port" -U velm -d postgres -q \
    -c 'CREATE DATABASE velm_test' -c 'CREATE ROLE velm_nopw LOGIN' \
    -c 'GRANT ALL ON DATABASE velm_test TO velm_nopw' >/dev/null || return 1
  export VELM_TEST_PG_HOST=127.0.0.1 VELM_TEST_PG_PORT=$port VELM_TEST_PG_USER=velm
  export VELM_TEST_PG_PASSWORD=$password VELM_TEST_PG_DATABASE=velm_test
  export VELM_TEST_PG_NOPW_USER=velm_nopw
  echo "PostgreSQL on 127.0.0.1:$port (pid $velm_pg_pid)"
}

velm_start_mysql() {
  command -v mariadbd >/dev/null || [ -x /usr/sbin/mariadbd ] || return 1
  local dir="$velm_server_root/mysql" user=mysql
  [ "$(id -u)" -eq 0 ] || user=$(id -un)
  mkdir -p "$dir" && chown "$user" "$dir"
  local password port
  password=$(velm_random_secret)
  port=$(velm_free_port)
  mariadb-install-db --no-defaults --user="$user" --datadir="$dir/data" \
    --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 \
    || { cat "$dir/install.log" >&2; return 1; }
  /usr/sbin/mariadbd --no-defaults --user="$user" --datadir="$dir/data" --port="$port" \
    --bind-address=127.0.0.1 --socket="$dir/mysqld.sock" --pid-file="$dir/mysqld.pid" \
    --skip-log-bin --innodb-flush-log-at-trx-commit=0 --log-error="$dir/server.log" &
  velm_mysql_pid=$!
  if ! velm_wait_ready "$velm_mysql_pid" 60 \
    mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot ping; then
    cat "$dir/server.log" >&2
    velm_kill_pid "$velm_mysql_pid"
    velm_mysql_pid=""
    return 1
  fi
  mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot <<SQL || return 1
CREATE DATABASE velm_test;
CREATE USER 'velm'@'%' IDENTIFIED BY '$password';
CREATE USER 'velm'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'velm'@'%';
GRANT ALL PRIVILEGES ON *.* TO 'velm'@'localhost';
FLUSH PRIVILEGES;
SQL
  export VELM_TEST_MYSQL_HOST=127.0.0.1 VELM_TEST_MYSQL_PORT=$port VELM_TEST_MYSQL_USER=velm
  export VELM_TEST_MYSQL_PASSWORD=$password VELM_TEST_MYSQL_DATABASE=velm_test
  export VELM_TEST_MYSQL_SOCKET="$dir/mysqld.sock"
  echo "MariaDB on 127.0.0.1:$port (pid $velm_mysql_pid)"
}

velm_stop_servers() {
  local pid
  velm_stop_tls_servers
  for pid in $velm_pg_pid $velm_mysql_pid $velm_sshd_pid; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in $velm_pg_pid $velm_mysql_pid $velm_sshd_pid; do
    velm_kill_pid "$pid"
  done
  velm_pg_pid="" velm_mysql_pid="" velm_sshd_pid=""
  velm_remove_ssh_account
  if [ -n "$velm_server_root" ]; then
    rm -rf "$velm_server_root"
  fi
  velm_server_root=""
  return 0
}
