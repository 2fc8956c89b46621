#!/usr/bin/env bash
# Runs every benchmark program of a build and prints its figures.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
for bench in "$build"/norvik/search/bench/index_bench "$build"/quenda/bench/writer_bench \
  "$build"/media/bench/graph_bench "$build"/tamblo/bench/engine_bench; do
  [ -x "$bench" ] || continue
  name=$(basename "$bench")
  echo "== $name"
  # The graph and engine benches draw into windows: without a display they get a private Xvfb.
  if { [ "$name" = graph_bench ] || [ "$name" = engine_bench ]; } && [ -z "${DISPLAY:-}" ]; then
    "$root"/tests/with-xvfb.sh "$bench"
  else
    "$bench"
  fi
done
