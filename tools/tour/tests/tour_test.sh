#!/usr/bin/env bash
# The tour end to end: a short demo set recorded, a demo program folder made as `make run`
# makes it, norvik-tour on it, and every screenshot checked for a real picture.
# Usage (under tests/with-xvfb.sh): tour_test.sh PROGRAM_DIR MAKE_DEMO_APP_SCRIPT
set -euo pipefail
app=$1
make_demo_app=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tour_test.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "tour_test: $*" >&2
  exit 1
}

# Five cameras at least: the tour's last multi-view step needs the 9-view layout.
"$app/demo-recorder" --out "$work/demo" --cameras 5 --hours 0.5 || fail "demo-recorder failed"
bash "$make_demo_app" "$app" "$work/demo/Karov.db" "$work/demo/app"
grep -qx "path=$work/demo/Karov.db" "$work/demo/app/Norvik.ini" ||
  fail "the demo Norvik.ini does not name the demo index"

"$work/demo/app/norvik-tour" --app "$work/demo/app" --shots "$work/shots" || fail "the tour failed"

shots=(tour-01-start tour-02-event-list tour-03-single-play tour-04-advanced-search
       tour-05-four-view tour-06-nine-view tour-07-image-process tour-08-save-as
       tour-09-export-folder)
for name in "${shots[@]}"; do
  shot="$work/shots/$name.png"
  [ -s "$shot" ] || fail "$name.png is missing"
  # A blank or one-colour grab has (almost) no spread and only a handful of colours.
  deviation=$(identify -format '%[fx:standard_deviation]' "$shot")
  colours=$(identify -format '%k' "$shot")
  awk -v d="$deviation" 'BEGIN { exit !(d > 0.01) }' ||
    fail "$name.png looks blank (standard deviation $deviation)"
  [ "$colours" -gt 10 ] || fail "$name.png has only $colours colours"
  echo "tour_test: $name.png: deviation $deviation, $colours colours"
done
[ "$(ls "$work/shots" | wc -l)" -eq "${#shots[@]}" ] || fail "unexpected files in the shots folder"
echo "tour_test: every screenshot holds a picture"
