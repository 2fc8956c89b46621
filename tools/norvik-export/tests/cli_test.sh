#!/usr/bin/env bash
# norvik-export from the outside: exit codes, what it writes, checksums, and what a failure leaves.
set -u
# shellcheck source=../../../tests/shell_checks.sh
. "$(dirname "$0")/../../../tests/shell_checks.sh"
tool=$1
data=$2
ffmpeg=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# The fixture index lists rec/2012031306231212.avi for camera 12 from 06:23:12 (and other
# recordings whose files are missing, which the search passes over).
cp "$data/karov-sample.mdb" index.db
mkdir rec
"$ffmpeg" -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25:duration=6 \
  -c:v mjpeg -q:v 3 rec/2012031306231212.avi || exit 1
mkdir out

run --help
check "help" [ "$status" = 0 ]
check "help names every option" grep -q -- '--strict' out.txt
check "help states the holes' exit status" grep -q -- '5 exported with holes' out.txt

range=(--from "2012-03-13 06:23:13" --to "2012-03-13 06:23:16")
for args in "" "--from x --to y --cameras 1 --out out" "--bogus" "--cameras 17 --out out" \
            "--cameras 12 --out out --format avi" "--cameras 12"; do
  # shellcheck disable=SC2086
  run --db index.db "${range[@]}" $args
  check "usage error for '$args'" [ "$status" = 2 ]
done
run --db index.db --from "2012-03-13 06:23:16" --to "2012-03-13 06:23:13" --cameras 12 --out out
check "begin after end" [ "$status" = 2 ]

run --db missing.mdb "${range[@]}" --cameras 3 --out out
check "missing index exit" [ "$status" = 3 ]
check "missing index message" grep -q "Could not find file" err.txt
echo "not a database" >bogus.mdb
run --db bogus.mdb "${range[@]}" --cameras 3 --out out
check "not a database exit" [ "$status" = 3 ]

run --db index.db --from "2012-03-13 07:00:00" --to "2012-03-13 07:10:00" --cameras 12 --out out
check "nothing in the range" [ "$status" = 4 ]
run --db index.db "${range[@]}" --cameras 5 --out out
check "no recording of the camera" [ "$status" = 4 ]
check "nothing written" [ -z "$(ls -A out)" ]

run --db index.db "${range[@]}" --cameras 3,12 --out out
check "export exit" [ "$status" = 0 ]
check "files listed" [ "$(wc -l <out.txt)" = 4 ]
check "report beside them" [ -f out/report.html ]
check "camera 12 file" [ -f out/CAM12_20120313-062313_20120313-062316.mp4 ]
check "no progress without a terminal" [ ! -s err.txt ]
check "checksums pass" sh -c 'cd out && sha256sum -c SHA256SUMS >/dev/null'
check "manifest names the source" grep -q '"path": "rec/2012031306231212.avi"' out/manifest.json
check "the search deleted nothing" [ -f rec/2012031306231212.avi ]

run --db index.db "${range[@]}" --cameras 12 --out out
check "a second export into the folder" [ "$status" = 1 ]
check "names what is there" grep -q "SHA256SUMS" err.txt

run --db index.db "${range[@]}" --cameras 12 --out out-mkv/made/here --format mkv --no-audio
check "mkv export into a folder it makes" [ "$status" = 0 ] && [ -f out-mkv/made/here/CAM12_20120313-062313_20120313-062316.mkv ]

# Camera 3's recording of 06:24 is listed, but its file is missing: a hole, said and exported around.
run --db index.db --from "2012-03-13 06:23:13" --to "2012-03-13 06:24:30" --cameras 3,12 --out out-holes
check "holes exit" [ "$status" = 5 ]
check "the hole is printed" grep -q "hole: camera 3, rec/大門_2012031306240003.avi (listed from 2012-03-13 06:24:00): missing" err.txt
check "the hole is in the manifest" grep -q '"reason": "missing"' out-holes/manifest.json
run --db index.db --from "2012-03-13 06:23:13" --to "2012-03-13 06:24:30" --cameras 3,12 --out out-strict --strict
check "strict fails on a hole" [ "$status" = 1 ] && [ -z "$(ls -A out-strict 2>/dev/null)" ]

# A file-size limit stands for a full disk: the export fails and leaves nothing behind.
mkdir out-full
(trap '' XFSZ; ulimit -f 20; "$tool" --db index.db "${range[@]}" --cameras 12 --out out-full >out.txt 2>err.txt)
check "full disk exit" [ "$?" = 1 ]
check "full disk leaves nothing" [ -z "$(ls -A out-full)" ]

finish
