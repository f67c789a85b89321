#!/usr/bin/env bash
# Replays the automerge-paper trace into Yjs, Automerge and diamond-types under Node.js and
# prints "RATIO crdt_<figure>_<peer> <ours> <theirs> <ours/theirs>" against the figures that
# bench_crdt_trace wrote. Skips with a note when the trace or npm is missing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${VELM_BENCH_BUILD:-$repo/build/bench}
trace="$repo/../shared/data/editing-traces/automerge-paper.json.gz"
if [ ! -f "$trace" ]; then
  echo "note: $trace is absent; the CRDT peer comparison is skipped"
  exit 0
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "note: npm is unavailable; the CRDT peer comparison is skipped"
  exit 0
fi
node_dir="$build/node"
mkdir -p "$node_dir"
# Exact versions: a peer's figure changes only when we change this list.
peers=(yjs@13.6.33 @automerge/automerge@3.5.0 diamond-types-node@1.0.2)
installed() {  # installed NAME@VERSION: that exact version is in node_modules
  local spec=$1 name version
  name=${spec%@*}
  version=${spec##*@}
  [ "$(node -p "require('$node_dir/node_modules/$name/package.json').version" 2>/dev/null)" = "$version" ]
}
need_install=0
for spec in "${peers[@]}"; do
  installed "$spec" || need_install=1
done
if [ $need_install -eq 1 ]; then
  if ! npm install --prefix "$node_dir" --save-exact --no-audit --no-fund --silent \
    "${peers[@]}" >/dev/null 2>&1; then
    echo "note: npm install failed; the CRDT peer comparison is skipped"
    exit 0
  fi
fi
cp "$here/peers.mjs" "$node_dir/peers.mjs"

figures="$build/crdt-figures.txt"
if [ ! -f "$figures" ] && [ -x "$build/benches/bench_crdt_trace" ]; then
  VELM_BENCH_BUILD="$build" "$build/benches/bench_crdt_trace" >/dev/null
fi
if [ ! -f "$figures" ]; then
  echo "note: no figures of bench_crdt_trace; the CRDT peer comparison is skipped"
  exit 0
fi
declare -A ours
while read -r name value; do
  ours[$name]=$value
done <"$figures"

status=0
for peer in dt yjs automerge; do
  if ! out=$(cd "$node_dir" && node --expose-gc --max-old-space-size=8192 peers.mjs "$peer" "$trace"); then
    echo "benchmark peer $peer failed" >&2
    status=1
    continue
  fi
  while read -r figure theirs; do
    mine=${ours[crdt_trace_$figure]:-}
    [ -n "$mine" ] || continue
    awk -v n="crdt_${figure}_${peer}" -v a="$mine" -v b="$theirs" \
      'BEGIN { printf "RATIO %s %.1f %.1f %.3f\n", n, a, b, (b > 0 ? a / b : 0) }'
  done <<<"$out"
done
exit $status
