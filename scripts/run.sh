#!/usr/bin/env bash
# The main job: the viewer beside the host simulator. On a display the operator uses it;
# without one, it runs under a private Xvfb and leaves a screenshot in build/screenshots/.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
app="$root/$build/app"
shots="$root/$build/screenshots"
for program in Norvik hostsim; do
  if [ ! -x "$app/$program" ]; then
    echo "run: $app/$program is missing; build first (make run does)" >&2
    exit 1
  fi
done

host_title=$(sed -n 's/^[Ww]indow=//p' "$app/Norvik.ini" | head -n 1 | tr -d '\r')
host_title=${host_title:-Karov DVR}

if [ -z "${NORVIK_HEADLESS:-}" ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "run: starting the host simulator \"$host_title\" and Norvik on $DISPLAY"
  "$app/hostsim" --title "$host_title" --mask ffff </dev/null &
  host_pid=$!
  trap 'kill $host_pid 2>/dev/null || true' EXIT
  sleep 0.5
  "$app/Norvik"
  exit 0
fi

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "run: no display and no Xvfb; run 'make setup' or set DISPLAY" >&2
  exit 1
fi
mkdir -p "$shots"
echo "run: no display: running under a private Xvfb"
NORVIK_APP="$app" NORVIK_SHOTS="$shots" NORVIK_HOST_TITLE="$host_title" \
  "$root/tests/with-xvfb.sh" bash -c '
    set -u
    log=$(mktemp)
    "$NORVIK_APP/hostsim" --title "$NORVIK_HOST_TITLE" --mask ffff </dev/null >"$log" &
    host=$!
    sleep 0.5
    "$NORVIK_APP/Norvik" &
    viewer=$!
    for _ in $(seq 1 100); do
      xwininfo -name "Norvik Viewer" >/dev/null 2>&1 && break
      sleep 0.1
    done
    sleep 1
    shot="$NORVIK_SHOTS/norvik-start.png"
    import -window root "$shot"
    kill -TERM "$viewer"; wait "$viewer"
    sleep 0.3
    kill -TERM "$host"; wait "$host"
    echo "run: the host simulator saw:"
    sed "s/^/  /" "$log"
    rm -f "$log"
    echo "run: screenshot: $shot"
  '
