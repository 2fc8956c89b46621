#!/usr/bin/env bash
# Runs every benchmark program of a build and prints its figures; fails when any of them
# fails (a bench that finds nothing to measure fails too), after running the others.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
failed=()
for bench in "$build"/norvik/search/bench/index_bench "$build"/norvik/dialogs/bench/search_bench \
  "$build"/quenda/bench/writer_bench "$build"/media/bench/graph_bench \
  "$build"/tamblo/bench/engine_bench "$build"/export/bench/export_bench "$build"/motion/bench/motion_bench; do
  [ -x "$bench" ] || continue
  name=$(basename "$bench")
  echo "== $name"
  status=0
  # The benches that draw into windows get a private Xvfb when there is no display.
  case "$name" in
    search_bench | graph_bench | engine_bench) draws=1 ;;
    *) draws=0 ;;
  esac
  if [ "$draws" = 1 ] && [ -z "${DISPLAY:-}" ]; then
    "$root"/tests/with-xvfb.sh "$bench" || status=$?
  else
    "$bench" || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    echo "== $name failed (exit status $status)" >&2
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed benches: ${failed[*]}" >&2
  exit 1
fi
