#!/usr/bin/env bash
# Makes a demo program folder: a fresh copy of the program folder whose Norvik.ini names the
# host window's title and the demo index. Used by `make run` and the tour's test.
# Usage: make_demo_app.sh PROGRAM_DIR INDEX OUT_DIR [HOST_TITLE]
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: make_demo_app.sh PROGRAM_DIR INDEX OUT_DIR [HOST_TITLE]" >&2
  exit 2
fi
app=$1
index=$(realpath "$2")
out=$3
title=${4:-Karov DVR}

if [ ! -x "$app/Norvik" ]; then
  echo "make_demo_app: $app/Norvik is missing; build first" >&2
  exit 1
fi
if [ ! -f "$index" ]; then
  echo "make_demo_app: the index $index is missing" >&2
  exit 1
fi
# The program folder's own demo/ copy is never copied into itself.
rm -rf "$out"
mkdir -p "$(dirname "$out")"
cp -a "$app" "$out"
cat >"$out/Norvik.ini" <<INI
; Settings of the Norvik viewer for the demo set (made by make_demo_app.sh; rewritten each run).
[Reference]
Window=$title
memo=0
INI=Karov.ini

[playdb]
path=$index
INI
