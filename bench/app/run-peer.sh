#!/usr/bin/env bash
# Installs the peer browser (Debian's sqlitebrowser) when missing and runs the side-by-side
# start-up and memory comparison; without the package it notes why and skips.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELM_BENCH_BUILD:-$root/build/bench}
bench="$build/benches/bench_app_peer"
if [ ! -x "$bench" ]; then
  echo "app peer benchmark skipped: $bench is not built (it needs the X11 headers)" >&2
  exit 0
fi
source "$root/script/lib/packages.sh"
if ! velm_ensure_packages sqlitebrowser xvfb >&2; then
  echo "app peer benchmark skipped: sqlitebrowser cannot be installed" >&2
  exit 0
fi
exec "$bench" --run
