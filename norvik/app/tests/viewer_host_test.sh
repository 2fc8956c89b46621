#!/usr/bin/env bash
# The viewer beside the host simulator on a real X server: placement over the host window,
# the host protocol both ways, the single-instance rule, the silent end on an unreadable
# panel, and broken skin settings that neither abort nor hang the viewer.
set -u
# shellcheck source=../../../tests/shell_checks.sh
. "$(dirname "$0")/../../../tests/shell_checks.sh"
app=$1
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
wait_for() {  # wait_for SECONDS COMMAND...: polls until COMMAND succeeds
  local limit=$1
  shift
  for _ in $(seq 1 $((limit * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
has_window() { [ -n "$(window_origin "$1")" ]; }
no_window() { ! has_window "$1"; }
count() { grep -c "$1" "$2" 2>/dev/null || true; }
window_origin() {  # the absolute upper-left corner of the window titled $1, as "X,Y"
  xwininfo -name "$1" 2>/dev/null |
    awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {if (x != "") print x "," y}'
}

# A private copy of the program folder with its own settings.
mkdir -p "$work/app/skin"
cp "$app/Norvik" "$app"/lib*.so "$work/app/"
cp "$app/skin/panel.bmp" "$work/app/skin/"
printf '[Reference]\nWindow=Test Host 7\n' >"$work/app/Norvik.ini"
printf '[Main]\npanel=skin/panel.bmp\n' >"$work/app/Norvikskin.ini"

mkfifo "$work/host.in"
"$app/hostsim" --title "Test Host 7" --geometry 1100x800+37+21 --mask 5 <"$work/host.in" >"$work/host.log" 2>&1 &
pids+=($!)
exec 7>"$work/host.in"
wait_for 10 grep -q 'window' "$work/host.log"

NORVIK_DEBUG=1 "$work/app/Norvik" 2>"$work/viewer.err" &
viewer=$!
pids+=($viewer)
check "viewer window appears" wait_for 20 has_window 'Norvik Viewer'
check "host hears 0x3400" wait_for 10 grep -q 'received 0x3400' "$work/host.log"
check "placed at the host window's corner" [ "$(window_origin 'Norvik Viewer')" = "$(window_origin 'Test Host 7')" ]
check "panel size on the debug channel" grep -q '^1024 x 768$' "$work/viewer.err"
# hostsim answers 0x3400 with the mask; a later mask on request.
check "mask 5 reaches the viewer" wait_for 10 grep -q '^5$' "$work/viewer.err"
echo "send 0x8001" >&7
check "mask on request" wait_for 10 grep -q '^8001$' "$work/viewer.err"

# A second start ends at once and leaves the first untouched.
start=$SECONDS
"$work/app/Norvik" 2>/dev/null
second=$?
check "second instance ends with 0" [ "$second" = 0 ]
check "second instance ends at once" [ $((SECONDS - start)) -lt 20 ]
check "first instance still runs" kill -0 "$viewer"
check "host heard only one 0x3400" [ "$(count 'received 0x3400' "$work/host.log")" = 1 ]

kill -TERM "$viewer"
wait "$viewer"
check "viewer ends cleanly" [ $? = 0 ]
check "host hears 0x3401" wait_for 10 grep -q 'received 0x3401' "$work/host.log"
check "host hears 0x3401 once" [ "$(count 'received 0x3401' "$work/host.log")" = 1 ]

# Broken skin settings. Each case sets up the program folder afresh from these.
skin_ini='[Main]\npanel=skin/panel.bmp\n'
reset_settings() {
  rm -rf "$work/app/Norvik.ini" "$work/app/Norvikskin.ini"
  printf '[Reference]\nWindow=Test Host 7\n' >"$work/app/Norvik.ini"
  printf "$skin_ini" >"$work/app/Norvikskin.ini"
}
mkfifo "$work/app/skin/fifo.bmp"

# An unreadable panel (however the settings lead there): ends with status 1, no window and
# no message to the host; never aborts or waits.
host_counts() { echo "$(count 'received 0x3400' "$work/host.log") $(count 'received 0x3401' "$work/host.log")"; }
silent_end() {  # silent_end NAME
  local before status
  before=$(host_counts)
  timeout 60 "$work/app/Norvik" 2>/dev/null
  status=$?
  check "$1: ends with status 1" [ "$status" = 1 ]
  sleep 0.5
  check "$1: shows no window" no_window 'Norvik Viewer'
  check "$1: sends nothing" [ "$(host_counts)" = "$before" ]
}
reset_settings
rm "$work/app/Norvikskin.ini"
silent_end "no skin settings"
reset_settings
{ printf '\0\377[Main\npanel\n=\001'; head -c 4096 /dev/urandom; } >"$work/app/Norvikskin.ini"
silent_end "garbled skin settings"
reset_settings
rm "$work/app/Norvikskin.ini" && mkdir "$work/app/Norvikskin.ini"
silent_end "skin settings a folder"
for panel in skin skin/fifo.bmp skin/missing.bmp; do
  skin_ini="[Main]\npanel=$panel\n"
  reset_settings
  silent_end "panel=$panel"
done
skin_ini='[Main]\npanel=skin/panel.bmp\n'
reset_settings
cp "$work/app/skin/panel.bmp" "$work/panel.bmp"
echo "this is not a bitmap" >"$work/app/skin/panel.bmp"
silent_end "panel not a bitmap"
cp "$work/panel.bmp" "$work/app/skin/panel.bmp"

# A control bitmap that cannot be read leaves that control without a picture; a settings
# file that is a FIFO reads as missing. The viewer runs and ends as usual.
runs() {  # runs NAME
  local viewer status
  "$work/app/Norvik" 2>/dev/null &
  viewer=$!
  check "$1: window appears" wait_for 20 has_window 'Norvik Viewer'
  kill -TERM "$viewer"
  wait "$viewer"
  status=$?
  check "$1: ends cleanly" [ "$status" = 0 ]
  wait_for 10 no_window 'Norvik Viewer'
}
for bitmap in skin skin/fifo.bmp; do
  skin_ini="[Main]\npanel=skin/panel.bmp\n[Control]\nplay=$bitmap\nfly=$bitmap\nflythumb=$bitmap\n"
  reset_settings
  runs "play=$bitmap"
done
skin_ini='[Main]\npanel=skin/panel.bmp\n'
reset_settings
rm "$work/app/Norvik.ini" && mkfifo "$work/app/Norvik.ini"
runs "program settings a FIFO"

echo quit >&7
finish
