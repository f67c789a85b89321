# Installs the Debian packages the build, the tests and the app need, only when some are missing.
# Sourced by script/run, script/test and bench/run.

velm_build_packages=(
  cmake ninja-build g++ ccache pkg-config
  qt6-base-dev libsqlite3-dev libpq-dev libmariadb-dev nlohmann-json3-dev libssl-dev
  fonts-dejavu-core fonts-noto-core
)
velm_test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  postgresql mariadb-server
  xvfb python3-pyatspi gir1.2-atspi-2.0 at-spi2-core dbus
  xdg-desktop-portal xdg-desktop-portal-gtk
)

velm_ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  # Servers must not start as system services: the tests start their own on loopback.
  local policy_made=0
  if [ ! -e /usr/sbin/policy-rc.d ] && [ -z "$sudo" ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d
    policy_made=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  local rc=$?
  [ $policy_made -eq 1 ] && rm -f /usr/sbin/policy-rc.d
  return $rc
}

velm_jobs() {
  nproc 2>/dev/null || echo 2
}
