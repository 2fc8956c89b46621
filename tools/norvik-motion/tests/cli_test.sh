#!/usr/bin/env bash
# norvik-motion from the outside: its arguments, exit codes, what it prints and its cache.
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
# recordings whose files are missing). Its picture stands still but for a white box in the
# top-left quarter from its second 2 to its second 3.
cp "$data/karov-sample.mdb" index.db
mkdir rec
"$ffmpeg" -nostdin -v error -y -f lavfi \
  -i "color=c=0x405060:size=176x144:rate=25:duration=6,drawbox=x=12:y=10:w=50:h=40:color=white:t=fill:enable='between(t,2,2.96)'" \
  -c:v mjpeg -q:v 3 rec/2012031306231212.avi || exit 1

run --help
check "help" [ "$status" = 0 ]
check "help names every option" grep -q -- '--min-area' out.txt
check "help states the failed search's exit status" grep -q -- '4 the search failed' out.txt

range=(--from "2012-03-13 06:23:12" --to "2012-03-13 06:23:20")
for args in "" "--from x --to y --camera 12" "--camera 0" "--camera 17" "--camera 1.5" \
            "--camera x" "--camera 12 --bogus" "--camera 12 --sensitivity 0" "--camera 12 --sensitivity 11" \
            "--camera 12 --sensitivity 2.5" "--camera 12 --min-area -1" "--camera 12 --min-area 101" \
            "--camera 12 --min-area x" "--camera 12 --region"; do
  # shellcheck disable=SC2086
  run --db index.db "${range[@]}" $args
  check "usage error for '$args'" [ "$status" = 2 ]
done
run --db index.db --from "2012-03-13 06:23:20" --to "2012-03-13 06:23:12" --camera 12
check "begin after end" [ "$status" = 2 ]
run --db index.db --to "2012-03-13 06:23:20" --camera 12
check "no begin" [ "$status" = 2 ]

# A region must be four fractions that make a rectangle inside the picture.
for region in "0.5,0.5,0.6,0.1" "0.1,0.5,0.2,0.6" "0,0,0,1" "0,0,1,0" "-0.1,0,0.5,0.5" "0,0,1.5,1" \
              "a,b,c,d" "0,0,1" "0,0,1,1,1" "0,0,1,1," ",0,1,1" "nan,0,1,1" "0 0 1 1" ""; do
  run --db index.db "${range[@]}" --camera 12 --region "0,0,1,1" --region "$region"
  check "bad region '$region'" [ "$status" = 2 ]
  check "bad region '$region' is named" grep -q -- "--region: .*$region" err.txt
done

run --db missing.mdb "${range[@]}" --camera 12
check "missing index exit" [ "$status" = 3 ]
check "missing index message" grep -q "the index cannot be read" err.txt
echo "not a database" >bogus.mdb
run --db bogus.mdb "${range[@]}" --camera 12
check "not a database exit" [ "$status" = 3 ]

run --db index.db "${range[@]}" --camera 5
check "no recording of the camera" [ "$status" = 1 ]
check "says so" grep -q "camera 5 has no recording" err.txt
run --db index.db "${range[@]}" --camera 5 --json
check "no recording, as JSON" grep -q '"spans": \[\]' out.txt

# Fractions that add up to 1 only up to rounding are inside the picture.
run --db index.db "${range[@]}" --camera 12 --region 0.7,0.3,0.3,0.7 --sensitivity 10 --min-area 0
check "a region reaching the edges" [ "$status" -le 1 ]

# The box, in the top-left quarter: found there, nowhere else.
run --db index.db "${range[@]}" --camera 12 --region 0,0,0.5,0.5
check "found exit" [ "$status" = 0 ]
check "one span" [ "$(wc -l <out.txt)" = 1 ]
IFS=$'\t' read -r begin end peak file frame <out.txt
check "span begins with the box" [ "${begin%.*}" = "2012-03-13 06:23:14" ]
# Its last picture with the box, or the first without it (its going is a change too).
check "span ends with the box" grep -Eq '^2012-03-13 06:23:1(4\.9|5\.0)' <(printf '%s\n' "$end")
check "peak is a share of the region" awk -v p="$peak" 'BEGIN { exit !(p > 0.1 && p <= 1) }'
check "peak file" [ "$file" = "rec/2012031306231212.avi" ]
check "peak frame shows the box" [ "$frame" -ge 50 -a "$frame" -lt 75 ]
check "no progress without a terminal" [ ! -s err.txt ]
# On a terminal (script(1) lends one) the progress is shown there, also while it reads anew.
rm -f index.db.motion.sqlite
script -qec "'$tool' --db index.db --from '2012-03-13 06:23:12' --to '2012-03-13 06:23:20' --camera 12 >/dev/null" \
  /dev/null >tty.txt
check "progress on a terminal" grep -q "searching: 100%" tty.txt
check "the cache lies beside the index" [ -f index.db.motion.sqlite ]

run --db index.db "${range[@]}" --camera 12 --region 0.5,0.5,0.5,0.5 --region 0.5,0,0.5,0.5
check "nothing elsewhere" [ "$status" = 1 ]
check "nothing printed" [ ! -s out.txt ]

run --db index.db "${range[@]}" --camera 12 --json
check "JSON exit" [ "$status" = 0 ]
check "JSON names the camera" grep -q '"camera": 12' out.txt
check "JSON names the least area" grep -q '"min_area": 0.02' out.txt
check "JSON span" grep -q '"path": "rec/2012031306231212.avi"' out.txt
check "JSON is whole" grep -q '^}$' out.txt

# A listed recording that is no video is named and the search goes on.
cp rec/2012031306231212.avi keep.avi
head -c 4000 /dev/urandom | sed '1s/^/RIFF/' >rec/2012031306231212.avi
run --db index.db "${range[@]}" --camera 12
check "unreadable recording named" grep -q "norvik-motion: unreadable: rec/2012031306231212.avi" err.txt
check "unreadable recording, nothing found" [ "$status" = 1 ]

finish
