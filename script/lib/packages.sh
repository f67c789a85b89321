# Installs the Debian packages the build, the tests and the app need, only when some are missing.
# Sourced by script/run, script/test and bench/run.

velm_build_packages=(
  cmake ninja-build g++ ccache pkg-config
  qt6-base-dev libsqlite3-dev libpq-dev libmariadb-dev nlohmann-json3-dev libssl-dev libssh-dev
  fonts-dejavu-core fonts-noto-core
)
velm_test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  postgresql mariadb-server sqlite3 openssh-server openssh-client
  xvfb python3-pyatspi gir1.2-atspi-2.0 at-spi2-core dbus
  xdg-desktop-portal xdg-desktop-portal-gtk desktop-file-utils
)

velm_ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  # A subshell with its own EXIT trap: the policy file goes whether apt-get succeeds, fails under
  # set -e, or the run is interrupted, and the caller's traps stay untouched.
  (
    set -e
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    # Servers must not start as system services: the tests start their own on loopback.
    if [ ! -e /usr/sbin/policy-rc.d ] && [ -z "$sudo" ]; then
      trap 'rm -f /usr/sbin/policy-rc.d' EXIT
      trap 'exit 130' INT TERM
      printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
      chmod +x /usr/sbin/policy-rc.d
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  )
}

velm_jobs() {
  nproc 2>/dev/null || echo 2
}
