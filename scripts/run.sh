#!/usr/bin/env bash
# The main job: the viewer on demo recordings beside the host simulator. The first run records
# the demo set (build/demo). On a display the operator uses the viewer; without one (or with
# NORVIK_HEADLESS=1) a scripted tour runs under a private Xvfb and leaves screenshots in
# build/screenshots/.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
app="$root/$build/app"
demo="$root/$build/demo"
demo_app="$demo/app"
shots="$root/$build/screenshots"

for program in Norvik hostsim demo-recorder norvik-tour norvik-index norvik-export norvik-motion recinfo; do
  if [ ! -x "$app/$program" ]; then
    echo "run: $app/$program is missing; build first (make run does)" >&2
    exit 1
  fi
done

# (a) The demo set, recorded once; `make demo-clean` removes it to record a fresh one. Camera 1's
# last recording is cut off by a crash (its recording process is killed), so the viewer shows
# how it keeps and plays such a file. Camera 9 records a street scene over the last ten
# minutes, with objects crossing it at known times; its truth goes to motion-truth.json. The
# stamp, written only after a whole run, names the options the set was made with: a set cut
# short, or made with other options, is recorded again from nothing.
truth="$demo/motion-truth.json"
demo_options=(--crash-camera 1 --motion-truth "$truth")
stamp="$demo/demo-recorder.options"
if [ ! -f "$demo/Karov.db" ] || [ "$(cat "$stamp" 2>/dev/null)" != "${demo_options[*]}" ]; then
  echo "run: recording the demo set into $demo (once; 'make demo-clean' records it again)"
  rm -rf "$stamp" "$demo/Karov.db" "$demo/Karov.db.motion.sqlite" "$demo/rec" "$truth"
  if ! "$app/demo-recorder" --out "$demo" "${demo_options[@]}"; then
    echo "run: demo-recorder failed (its message is above); nothing to play" >&2
    exit 1
  fi
  printf '%s\n' "${demo_options[*]}" >"$stamp"
fi

# (b) The demo program folder: the program folder with Norvik.ini naming the host window and
# the demo index, refreshed each run so a rebuilt program is always the one used.
host_title=$(sed -n 's/^[Ww]indow=//p' "$app/Norvik.ini" | head -n 1 | tr -d '\r')
host_title=${host_title:-Karov DVR}
bash "$root/tools/tour/make_demo_app.sh" "$app" "$demo/Karov.db" "$demo_app" "$host_title"

# The host announces the recorded cameras: bit n set for camera n + 1.
cameras=$("$app/norvik-index" --db "$demo/Karov.db" --from "2000-01-01 00:00:00" \
  --to "2099-12-31 23:59:59" --advanced --mask ffff 2>/dev/null | cut -f1 | sort -un || true)
mask=0
for camera in $cameras; do
  mask=$((mask | (1 << (camera - 1))))
done
[ "$mask" -ne 0 ] || mask=$((0xff))
mask=$(printf '%x' "$mask")

# (c) On a display: the host simulator and the viewer for the operator.
if [ -z "${NORVIK_HEADLESS:-}" ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "run: starting the host simulator \"$host_title\" (cameras $mask) and Norvik on $DISPLAY"
  "$demo_app/hostsim" --title "$host_title" --mask "$mask" </dev/null &
  host_pid=$!
  trap 'kill $host_pid 2>/dev/null || true' EXIT
  sleep 0.5
  "$demo_app/Norvik"
  exit 0
fi

# (d) Without a display: the scripted tour under a private Xvfb.
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "run: no display and no Xvfb (Debian package xvfb); run 'make setup' or set DISPLAY" >&2
  exit 1
fi
mkdir -p "$shots"
rm -f "$shots"/tour-*.png
echo "run: no display: the scripted tour under a private Xvfb"
if ! "$root/tests/with-xvfb.sh" "$demo_app/norvik-tour" --app "$demo_app" --shots "$shots"; then
  echo "run: the tour failed (its message is above)" >&2
  exit 1
fi
echo "run: screenshots in $shots:"
for shot in "$shots"/tour-*.png; do
  echo "  $(basename "$shot")"
done

# (e) Exports as an operator hands them over: one camera of every codec of the demo set, across
# a gap of more than five minutes, each checked with the ffmpeg tool against the viewer.
echo "run: exporting one camera of every codec of the demo set into $root/$build/export"
if ! bash "$root/scripts/demo_exports.sh" "$app" "$demo/Karov.db" "$root/$build/export"; then
  echo "run: an export failed its checks (see above)" >&2
  exit 1
fi

# (f) Motion search as an operator runs it: camera 9's scene over the whole picture, each
# true event found or missed, and the spans that are no event.
echo "run: searching the motion scene of the demo set for motion, against its truth"
if ! bash "$root/scripts/demo_motion.sh" "$app" "$demo/Karov.db" "$truth"; then
  echo "run: the motion search failed (see above)" >&2
  exit 1
fi
