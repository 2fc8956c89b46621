#!/usr/bin/env bash
# Time-bounded libFuzzer run of the AVI reader and the media graph in a clang ASan+UBSan build,
# from a seed corpus of small clips made here. Fails when a crash, leak, timeout or OOM is found.
#
# Usage: scripts/fuzz.sh [seconds per target]   (default 60, or $FUZZ_SECONDS)
# Environment: FUZZ_BUILD (build folder, default build-fuzz), FUZZ_JOBS (default 2),
# FUZZ_MAX_LEN (largest input in bytes, default 65536), FUZZ_RSS_LIMIT_MB (default 2048),
# NORVIK_SEED_BUILD (a normal build whose quenda_test writes a recording for the seeds, default
# build; that seed is skipped when it is missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-${FUZZ_SECONDS:-60}}
build=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_JOBS:-2}
max_len=${FUZZ_MAX_LEN:-65536}
seed_build=${NORVIK_SEED_BUILD:-build}
# Per input: far above what a clip of max_len bytes needs, so only a real hang trips it.
timeout_per_input_s=10
rss_limit_mb=${FUZZ_RSS_LIMIT_MB:-2048}
start=$SECONDS

for tool in clang clang++ ffmpeg cmake; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "fuzz: $tool is missing; run scripts/setup.sh" >&2
    exit 1
  fi
done

# Only the two targets and what they link (avi, media_core, PlatformUi); no benchmarks. The
# writer and the engine are compiled too, so that clang checks the lock annotations of the
# three threaded parts (-Wthread-safety, an error with -Werror).
CC=clang CXX=clang++ cmake -S . -B "$build" -DNORVIK_FUZZERS=ON \
  -DNORVIK_SANITIZE="address;undefined" -DNORVIK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target avi_reader_fuzz graph_fuzz Quenda Tamblo \
  >"$build/fuzz_build.log" 2>&1 || {
  tail -n 40 "$build/fuzz_build.log" >&2
  echo "fuzz: build failed (log: $build/fuzz_build.log)" >&2
  exit 1
}
echo "fuzz: built avi_reader_fuzz and graph_fuzz in $((SECONDS - start)) s"

# Seeds are made afresh every run; what libFuzzer adds goes to corpus/<target> and is kept,
# so later runs start from the coverage reached before.
work="$root/$build/fuzz"
seeds="$work/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
clip() {
  local name=$1
  shift
  if ! ffmpeg -nostdin -v error -y "$@" "$seeds/$name.avi"; then
    echo "fuzz: ffmpeg could not make the seed $name" >&2
    exit 1
  fi
}
video="-f lavfi -i testsrc2=size=64x48:rate=25"
sound="-f lavfi -i sine=frequency=440:sample_rate=8000"
h264="-c:v libx264 -g 4 -bf 2 -pix_fmt yuv420p"
# shellcheck disable=SC2086  # the option groups above are meant to split into words
{
  clip mjpeg $video -frames:v 5 -c:v mjpeg
  clip mjpeg_mulaw $video $sound -frames:v 5 -t 0.2 -c:v mjpeg -c:a pcm_mulaw
  clip mjpeg_gsm $video $sound -frames:v 5 -t 0.2 -c:v mjpeg -c:a libgsm_ms -ac 1
  clip mpeg4 $video -frames:v 8 -c:v mpeg4 -g 4 -bf 1
  clip mpeg4_mulaw $video $sound -frames:v 8 -t 0.32 -c:v mpeg4 -vtag XVID -c:a pcm_mulaw
  clip h264 $video -frames:v 8 $h264
  clip h264_mulaw $video $sound -frames:v 8 -t 0.32 $h264 -c:a pcm_mulaw
}
# A file cut off while written: headers and part of movi, no idx1.
head -c "$(($(stat -c %s "$seeds/h264_mulaw.avi") * 2 / 3))" "$seeds/h264_mulaw.avi" \
  >"$seeds/h264_mulaw_cut.avi"

# One recording of the writer itself (recording layout, JUNK to 2048, idx1), left behind by
# a writer test of the normal build.
writer_test="$root/$seed_build/quenda/tests/quenda_test"
if [ -x "$writer_test" ]; then
  writer_tmp=$(mktemp -d "$work/writer.XXXXXX")
  if TMPDIR="$writer_tmp" QUENDA_KEEP_FILES=1 "$writer_test" \
    --gtest_filter=QuendaTest.ChunkTreeOfASmallRecording >"$writer_tmp/log.txt" 2>&1; then
    find "$writer_tmp" -name '*.avi' -size -"$max_len"c -exec cp {} "$seeds/recording.avi" \;
  fi
  rm -rf "$writer_tmp"
fi
[ -f "$seeds/recording.avi" ] || echo "fuzz: no recording seed ($writer_test did not make one)"
echo "fuzz: $(find "$seeds" -type f | wc -l) seed clips in $seeds ($((SECONDS - start)) s)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:symbolize=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
# The targets write each input to a temporary file; one left by a crash stays in the build.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

failed=()
for binary in "$root/$build/avi/tests/avi_reader_fuzz" "$root/$build/media/tests/graph_fuzz"; do
  target=$(basename "$binary")
  corpus="$work/corpus/$target"
  artifacts="$work/artifacts/$target"
  log="$work/$target.log"
  mkdir -p "$corpus" "$artifacts"
  # Leftovers of an earlier run are kept apart, so that what this run lists is new.
  before=$(find "$artifacts" -type f | sort)
  echo "fuzz: $target for $seconds s (log: $log)"
  status=0
  "$binary" "$corpus" "$seeds" -max_total_time="$seconds" -timeout="$timeout_per_input_s" \
    -rss_limit_mb="$rss_limit_mb" -max_len="$max_len" \
    -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1 || status=$?
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)|#[0-9]+ +DONE' "$log" |
    sed 's/^/  /' || true
  echo "  corpus: $(find "$corpus" -type f | wc -l) inputs in $corpus"
  found=$(comm -13 <(echo "$before") <(find "$artifacts" -type f | sort) | sed '/^$/d')
  if [ "$status" -eq 0 ] && [ -z "$found" ]; then
    echo "  $target: no crash, leak, timeout or out-of-memory"
    continue
  fi
  failed+=("$target")
  echo "  $target FAILED (exit $status); the report:"
  grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|ALARM|==[0-9]+== ERROR: libFuzzer)' "$log" |
    head -n 10 | sed 's/^/    /' || true
  for file in $found; do
    echo "  kept: $file"
    echo "  reproduce: cd $root && LSAN_OPTIONS=suppressions=tests/lsan.supp" \
      "QT_QPA_PLATFORM=offscreen $binary -timeout=$timeout_per_input_s" \
      "-rss_limit_mb=$rss_limit_mb $file"
  done
done

echo "fuzz: done in $((SECONDS - start)) s"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
