#!/usr/bin/env bash
# Runs the real program on one automation script, offscreen, in a scratch folder, and checks what
# it printed.
#
#   run_script.sh BINARY CASES_DIR NAME
#
# CASES_DIR/NAME.script  the script; it runs with the scratch folder as working directory, which
#                        also holds the workspace document (workspace/) and the state folder.
# CASES_DIR/NAME.expect  what must come out: one extended regular expression per output line, in
#                        order and matching whole lines; a line "file PATH REGEX" instead checks
#                        that a file the script wrote holds a match. "#" lines are comments.
# CASES_DIR/NAME.env     optional: VAR=VALUE lines set for the program, "args: ..." its flags.
# CASES_DIR/NAME.setup   optional: sourced before the run (SCRATCH, WORKSPACE, BINARY and
#                        SCRIPT are set; it may point SCRIPT at a script it wrote).
set -uo pipefail
binary=$1
cases=$2
name=$3

SCRATCH=$(mktemp -d /tmp/db-client-e2e-XXXXXX)
trap 'rm -rf "$SCRATCH"' EXIT
WORKSPACE="$SCRATCH/workspace"
mkdir -p "$WORKSPACE" "$SCRATCH/state"

BINARY=$binary
SCRIPT="$cases/$name.script"
env_args=()
flags=()
if [ -f "$cases/$name.env" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
      ''|'#'*) ;;
      args:*) read -r -a flags <<<"${line#args:}" ;;
      *) env_args+=("$line") ;;
    esac
  done <"$cases/$name.env"
fi
if [ -f "$cases/$name.setup" ]; then
  # shellcheck disable=SC1090
  source "$cases/$name.setup" || { echo "setup of $name failed" >&2; exit 1; }
fi

cd "$SCRATCH" || exit 1
output=$(env -u DB_CLIENT_TABLE -u DB_CLIENT_TAB -u DB_CLIENT_MODAL -u DB_CLIENT_ERROR \
  -u DB_CLIENT_CONFIRM QT_QPA_PLATFORM=offscreen VELM_WORKSPACE="$WORKSPACE" \
  XDG_STATE_HOME="$SCRATCH/state" XDG_RUNTIME_DIR="$SCRATCH" VELM_SCRIPT="$SCRIPT" \
  "${env_args[@]}" "$binary" "${flags[@]}" 2>"$SCRATCH/stderr")
status=$?
if [ $status -ne 0 ]; then
  echo "$name: the program exited with $status" >&2
  cat "$SCRATCH/stderr" >&2
  printf '%s\n' "$output"
  exit 1
fi

failed=0
mapfile -t lines <<<"$output"
i=0
while IFS= read -r pattern || [ -n "$pattern" ]; do
  case "$pattern" in
    ''|'#'*) continue ;;
    file\ *)
      rest=${pattern#file }
      path=${rest%% *}
      regex=${rest#* }
      if ! grep -Eq -- "$regex" "$SCRATCH/$path" 2>/dev/null; then
        echo "$name: $path holds nothing matching: $regex" >&2
        failed=1
      fi
      continue ;;
  esac
  got=${lines[$i]-}
  if ! [[ "$got" =~ ^($pattern)$ ]]; then
    echo "$name: output line $((i + 1)) is: $got" >&2
    echo "$name: expected to match:   $pattern" >&2
    failed=1
  fi
  i=$((i + 1))
done <"$cases/$name.expect"
if [ $i -ne ${#lines[@]} ]; then
  echo "$name: printed ${#lines[@]} lines, expected $i" >&2
  failed=1
fi
if [ $failed -ne 0 ]; then
  echo "--- output of $name:" >&2
  printf '%s\n' "$output" >&2
fi
exit $failed
