#!/usr/bin/env bash
# The viewer beside the host simulator on a real X server: placement over the host window,
# the host protocol both ways, the single-instance rule, and the silent end on a bad panel.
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

# An unreadable panel: ends with no window and no message to the host.
echo "this is not a bitmap" >"$work/app/skin/panel.bmp"
"$work/app/Norvik" 2>/dev/null
check "bad panel exit status" [ $? = 1 ]
sleep 0.5
check "bad panel sends nothing" [ "$(count 'received 0x3400' "$work/host.log")" = 1 ]
check "bad panel shows no window" no_window 'Norvik Viewer'
check "bad panel sends no 0x3401" [ "$(count 'received 0x3401' "$work/host.log")" = 1 ]

echo quit >&7
finish
