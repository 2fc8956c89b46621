#!/usr/bin/env bash
# recinfo from the outside: report lines, verdicts and exit codes on AVI files made by FFmpeg,
# cut off, patched and garbage.
set -u
# shellcheck source=../../../tests/shell_checks.sh
. "$(dirname "$0")/../../../tests/shell_checks.sh"
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export LC_ALL=C



has() { grep -qF -- "$1" out.txt; }

patch() {  # patch FILE OFFSET OCTAL-ESCAPED-BYTES
  printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

if ! ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=5 -f lavfi -i sine=sample_rate=8000 \
    -t 2 -c:v mjpeg -c:a pcm_s16le good.avi ||
   ! ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=5 -f lavfi -i sine=sample_rate=8000 \
    -t 2 -map 1 -map 0 -c:v mjpeg -c:a pcm_s16le audio-first.avi; then
  echo "cannot make test files with ffmpeg"
  exit 1
fi
head -c 20000 good.avi >cut.avi
cp good.avi high-rate.avi
patch high-rate.avi 135 '\001'  # rate 5 + 2^24: bytes 132-134 still say 5
cp good.avi bad-index.avi
idx1=$(grep -obUa idx1 bad-index.avi | tail -1 | cut -d: -f1)
patch bad-index.avi $((idx1 + 8 + 12)) '\001\001'  # first entry's size
printf 'RIFF\004\000\000\000WAVEnot an avi at all' >garbage.avi
cp good.avi ./-dash.avi

run --help
check "help exits 0" test "$status" -eq 0
check "help text" has "Usage:"

run
check "no file is a usage error" test "$status" -eq 2
check "no file says so" grep -qF "no file given" err.txt

run --bogus good.avi
check "unknown option is a usage error" test "$status" -eq 2
check "unknown option named" grep -qF -- "--bogus" err.txt

run good.avi
check "valid file exits 0" test "$status" -eq 0
check "file line" has "file: good.avi"
check "video stream" has "stream 0: type=vids handler=MJPG compression=MJPG size=64x48 scale=1 rate=5 fps=5.000 length=10"
check "audio stream" has "stream 1: type=auds"
check "audio format" has "formatTag=0x0001 channels=1 samplesPerSec=8000 avgBytesPerSec=16000 blockAlign=2 bitsPerSample=16"
check "stored rate" has "stored rate (offsets 132-134): 5 = 0.001 fps at scale 10000"
check "key frames" has "key frames: 10 of 10 video chunks"
check "index agrees" has "index: idx1 agrees with movi (26 data chunks)"
check "whole file's length" has "stream 0 length: header claims 10 (2.000 s), the file holds 10 (2.000 s); played as the header says"
check "verdict is the last line" test "$(tail -1 out.txt)" = "  OK"

run cut.avi
check "cut-off file is valid" test "$status" -eq 0
check "cut-off file is scanned" has "index: no idx1: read by scanning movi"
check "cut-off length against the header" has "stream 0 length: header claims 10 (2.000 s), the file holds 2 (0.400 s): 8 (1.600 s) more than present; played as measured: 2 (0.400 s)"
check "cut-off verdict" test "$(tail -1 out.txt)" = "  OK"

run audio-first.avi
check "audio first exits 1" test "$status" -eq 1
check "audio first verdict" has "INVALID: the first stream is not video"
check "key frames of the video stream" has "key frames: 10 of 10 video chunks"

run high-rate.avi
check "rate past 3 bytes exits 1" test "$status" -eq 1
check "rate past 3 bytes verdict" has "INVALID: the rate at offset 132 (5) differs from the video stream header (16777221)"

run bad-index.avi
check "bad index exits 1" test "$status" -eq 1
check "bad index verdict" has "INVALID: idx1 disagrees with movi"

run garbage.avi
check "garbage exits 1" test "$status" -eq 1
check "garbage verdict" has "INVALID: not a RIFF AVI file"

run missing.avi
check "missing file exits 1" test "$status" -eq 1
check "missing file verdict" has "INVALID: cannot open missing.avi"

run good.avi garbage.avi cut.avi
check "one invalid file of three exits 1" test "$status" -eq 1
check "every file reported" test "$(grep -c '^file: ' out.txt)" -eq 3

run -- good.avi -dash.avi
check "files after -- " test "$status" -eq 0
check "dash file reported" has "file: -dash.avi"

finish
