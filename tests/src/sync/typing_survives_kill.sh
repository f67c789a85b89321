#!/usr/bin/env bash
# Typing alone is saved: window A types "charlie" into the editor through the host's key path,
# with nothing else happening (no relay whose offers would seal it), and is killed (SIGKILL) one
# second later. A window reopened on A's folder holds the text and shares it, through the test
# run's PostgreSQL server, with window B on its own folder.
#
#   typing_survives_kill.sh BINARY
set -uo pipefail
binary=$1
[ -n "${VELM_TEST_PG_PORT:-}" ] || { echo "no PostgreSQL test server: skipped" >&2; exit 77; }

scratch=$(mktemp -d /tmp/db-client-typing-XXXXXX)
pid_a=""
pid_b=""
cleanup() {
  for pid in $pid_a $pid_b; do
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

export PGPASSWORD="$VELM_TEST_PG_PASSWORD"
export VELM_WORKSPACE_SYNC="host=127.0.0.1 port=$VELM_TEST_PG_PORT user=$VELM_TEST_PG_USER dbname=$VELM_TEST_PG_DATABASE"
export VELM_WORKSPACE_NAME="typing-$$-$RANDOM"
export QT_QPA_PLATFORM=offscreen XDG_STATE_HOME="$scratch/state" XDG_RUNTIME_DIR="$scratch"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
mkdir -p "$scratch/a" "$scratch/b" "$scratch/state"

# window A (the sample workspace, whose editor shows): a click into the editor, its typing, then
# it waits to be killed
{
  echo "wait-idle"
  echo "click 700 170"
  for c in c h a r l i e; do echo "key $c"; done
  echo "doc $scratch/typed.json"
  echo "sleep 60000"
} >"$scratch/a.script"
# window B: reads what arrives
{
  echo "wait-idle"
  for _ in $(seq 1 40); do echo "sleep 250"; echo "doc $scratch/b.json"; done
} >"$scratch/b.script"
{
  echo "wait-idle"
  echo "doc $scratch/reopened.json"
  echo "sleep 1500"
} >"$scratch/reopen.script"

run() {  # run FOLDER SCRIPT LOG [env...]
  local folder=$1 script=$2 log=$3
  shift 3
  (cd "$scratch" && exec env "$@" VELM_WORKSPACE="$folder" VELM_SCRIPT="$script" "$binary") \
    >"$log" 2>&1
}

run "$scratch/b" "$scratch/b.script" "$scratch/b.log" &
pid_b=$!
run "$scratch/a" "$scratch/a.script" "$scratch/a.log" -u VELM_WORKSPACE_SYNC &
pid_a=$!
for _ in $(seq 1 300); do
  [ -f "$scratch/typed.json" ] && break
  sleep 0.1
done
[ -f "$scratch/typed.json" ] || { echo "window A did not type" >&2; cat "$scratch/a.log" >&2; exit 1; }
grep -q charlie "$scratch/typed.json" ||
  { echo "the keys did not reach the editor" >&2; cat "$scratch/typed.json" >&2; exit 1; }
sleep 1
kill -KILL "$pid_a"
wait "$pid_a" 2>/dev/null
pid_a=""

run "$scratch/a" "$scratch/reopen.script" "$scratch/reopen.log" ||
  { echo "the reopened window failed" >&2; cat "$scratch/reopen.log" >&2; exit 1; }
failed=0
grep -q charlie "$scratch/reopened.json" ||
  { echo "the typing was not in window A's folder when it was killed" >&2; failed=1; }
for _ in $(seq 1 100); do
  grep -qs charlie "$scratch/b.json" && break
  sleep 0.1
done
grep -qs charlie "$scratch/b.json" ||
  { echo "the typing did not reach window B" >&2; cat "$scratch/b.json" >&2; failed=1; }
exit $failed
