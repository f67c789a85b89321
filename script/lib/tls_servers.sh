# A second PostgreSQL and MariaDB with TLS on, for the connection-security tests: a throw-away CA,
# server certificates signed by it and self-signed ones, a client certificate. The servers read
# their certificate from live.crt/live.key in VELM_TEST_TLS_DIR, so a test can put another one
# there and reload (pg_reload_conf(), FLUSH SSL). Sourced by servers.sh after its helpers.

velm_tls_pg_pid=""
velm_tls_mysql_pid=""

velm_make_tls_files() {
  local dir=$1 user=$2
  mkdir -p "$dir"
  (
    set -e
    cd "$dir"
    local days=30
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days $days \
      -subj "/CN=velm test CA" -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    # name CN SAN: a key and a certificate signed by the CA
    signed() {
      openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" 2>/dev/null
      printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "$3" >"$1.ext"
      openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -out "$1.crt" \
        -days $days -extfile "$1.ext" 2>/dev/null
      rm -f "$1.csr" "$1.ext"
    }
    signed server localhost "DNS:localhost,IP:127.0.0.1"
    signed wronghost db.invalid "DNS:db.invalid"
    signed client velm_cert "DNS:velm_cert"
    # name SAN: a self-signed key and certificate
    selfsigned() {
      openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.crt" -days $days \
        -subj "/CN=velm self-signed $1" -addext "subjectAltName=$2" 2>/dev/null
    }
    selfsigned self1 "IP:127.0.0.1"
    selfsigned self2 "IP:127.0.0.1"
    cp server.crt live.crt
    cp server.key live.key
  ) || return 1
  chown "$user" "$dir"/live.key "$dir"/live.crt
  chmod 600 "$dir"/live.key "$dir"/*.key
  chmod 644 "$dir"/*.crt
  chmod 755 "$dir"
}

velm_start_tls_pg() {
  local bin
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -x "$bin/initdb" ] || return 1
  local dir="$velm_server_root/pg-tls" tls="$velm_server_root/pg-tls-files" user=postgres
  [ "$(id -u)" -eq 0 ] || user=$(id -un)
  mkdir -p "$dir" && chown "$user" "$dir"
  velm_make_tls_files "$tls" "$user" || return 1
  local port
  port=$(velm_free_port)
  printf '%s\n' "$VELM_TEST_PG_PASSWORD" >"$dir/pwfile"
  chown "$user" "$dir/pwfile"
  velm_as "$user" "$bin/initdb" -D "$dir/data" -U velm --pwfile="$dir/pwfile" -A scram-sha-256 \
    -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; return 1; }
  rm -f "$dir/pwfile"
  cat >"$dir/data/pg_hba.conf" <<HBA
local all all scram-sha-256
hostssl all velm_cert 127.0.0.1/32 cert
host all all 127.0.0.1/32 scram-sha-256
HBA
  velm_exec_as "$user" "$bin/postgres" -D "$dir/data" -c listen_addresses=127.0.0.1 -p "$port" \
    -c unix_socket_directories="$dir" -c fsync=off -c max_connections=20 -c ssl=on \
    -c ssl_cert_file="$tls/live.crt" -c ssl_key_file="$tls/live.key" \
    -c ssl_ca_file="$tls/ca.crt" >"$dir/server.log" 2>&1 &
  velm_tls_pg_pid=$!
  if ! velm_wait_ready "$velm_tls_pg_pid" 60 "$bin/pg_isready" -q -h "$dir" -p "$port"; then
    cat "$dir/server.log" >&2
    velm_kill_pid "$velm_tls_pg_pid"
    velm_tls_pg_pid=""
    return 1
  fi
  PGPASSWORD="$VELM_TEST_PG_PASSWORD" psql -h 127.0.0.1 -p "$port" -U velm -d postgres -q \
    -c 'CREATE DATABASE velm_test' -c 'CREATE ROLE velm_cert LOGIN' \
    -c 'GRANT ALL ON DATABASE velm_test TO velm_cert' >/dev/null || return 1
  export VELM_TEST_PG_TLS_PORT=$port VELM_TEST_PG_TLS_FILES=$tls
  echo "PostgreSQL with TLS on 127.0.0.1:$port (pid $velm_tls_pg_pid)"
}

velm_start_tls_mysql() {
  command -v mariadbd >/dev/null || [ -x /usr/sbin/mariadbd ] || return 1
  local dir="$velm_server_root/mysql-tls" tls="$velm_server_root/mysql-tls-files" user=mysql
  [ "$(id -u)" -eq 0 ] || user=$(id -un)
  mkdir -p "$dir" && chown "$user" "$dir"
  velm_make_tls_files "$tls" "$user" || return 1
  local port
  port=$(velm_free_port)
  mariadb-install-db --no-defaults --user="$user" --datadir="$dir/data" \
    --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 \
    || { cat "$dir/install.log" >&2; return 1; }
  /usr/sbin/mariadbd --no-defaults --user="$user" --datadir="$dir/data" --port="$port" \
    --bind-address=127.0.0.1 --socket="$dir/mysqld.sock" --pid-file="$dir/mysqld.pid" \
    --skip-log-bin --innodb-flush-log-at-trx-commit=0 --log-error="$dir/server.log" \
    --ssl-ca="$tls/ca.crt" --ssl-cert="$tls/live.crt" --ssl-key="$tls/live.key" &
  velm_tls_mysql_pid=$!
  if ! velm_wait_ready "$velm_tls_mysql_pid" 60 \
    mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot ping; then
    cat "$dir/server.log" >&2
    velm_kill_pid "$velm_tls_mysql_pid"
    velm_tls_mysql_pid=""
    return 1
  fi
  mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot <<SQL || return 1
CREATE DATABASE velm_test;
CREATE USER 'velm'@'%' IDENTIFIED BY '$VELM_TEST_MYSQL_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO 'velm'@'%';
CREATE USER 'velm_x509'@'%' IDENTIFIED BY '$VELM_TEST_MYSQL_PASSWORD' REQUIRE X509;
GRANT ALL PRIVILEGES ON velm_test.* TO 'velm_x509'@'%';
FLUSH PRIVILEGES;
SQL
  export VELM_TEST_MYSQL_TLS_PORT=$port VELM_TEST_MYSQL_TLS_FILES=$tls
  export VELM_TEST_MYSQL_TLS_SOCKET="$dir/mysqld.sock"
  echo "MariaDB with TLS on 127.0.0.1:$port (pid $velm_tls_mysql_pid)"
}

velm_stop_tls_servers() {
  local pid
  for pid in $velm_tls_pg_pid $velm_tls_mysql_pid; do
    velm_kill_pid "$pid"
  done
  velm_tls_pg_pid="" velm_tls_mysql_pid=""
}
