#!/bin/bash
# Runs a command under a private Xvfb server (its own free display, no window manager) and
# returns the command's exit status. Usage: with-xvfb.sh COMMAND [ARGS...]
set -u

if [ $# -eq 0 ]; then
  echo "usage: with-xvfb.sh COMMAND [ARGS...]" >&2
  exit 2
fi
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "with-xvfb.sh: Xvfb is not installed (Debian package xvfb); cannot run: $*" >&2
  exit 1
fi

# Seconds to wait for Xvfb to report its display; generous for a loaded machine.
readonly kStartTimeoutSeconds=60

workdir=$(mktemp -d "${TMPDIR:-/tmp}/with-xvfb.XXXXXX") || exit 1
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# -displayfd makes Xvfb pick a free display itself and write its number once it accepts
# connections, so tests running side by side never race for one. -noreset: otherwise the
# server resets whenever its last client leaves, and a test that connects again at that
# moment is refused.
mkfifo "$workdir/displayfd" || exit 1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
  3>"$workdir/displayfd" >"$workdir/xvfb.log" 2>&1 &
xvfb_pid=$!

display=""
read -r -t "$kStartTimeoutSeconds" display <"$workdir/displayfd"
case "$display" in
  '' | *[!0-9]*)
    echo "with-xvfb.sh: Xvfb did not start; its output:" >&2
    cat "$workdir/xvfb.log" >&2
    exit 1
    ;;
esac

export DISPLAY=":$display"
if [ -z "${NORVIK_KEEP_QPA+set}" ]; then
  unset QT_QPA_PLATFORM
fi

"$@"
status=$?
exit "$status"
