#!/usr/bin/env bash
# Runs every benchmark program of a build and prints its figures.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
for bench in "$build"/norvik/search/bench/index_bench "$build"/quenda/bench/writer_bench \
  "$build"/media/bench/graph_bench; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  # The graph bench draws into windows: without a display it gets a private Xvfb.
  if [ "$(basename "$bench")" = graph_bench ] && [ -z "${DISPLAY:-}" ]; then
    "$root"/tests/with-xvfb.sh "$bench"
  else
    "$bench"
  fi
done
