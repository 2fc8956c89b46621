#!/usr/bin/env bash
# Exports one camera of every codec in the demo set across a gap of more than five minutes,
# as an operator hands it over, and checks each export as its receiver would: the ffmpeg
# tool decodes it without a complaint, finds as many pictures as the manifest lists (and so
# does GStreamer), and its first picture is the one the viewer shows; the checksums hold.
# Usage: demo_exports.sh APP_DIR INDEX OUT_DIR
set -uo pipefail
app=$1
index=$2
out=$3
least_gap=300

rm -rf "$out"
mkdir -p "$out"
rows=$("$app/norvik-index" --db "$index" --from "2000-01-01 00:00:00" --to "2099-12-31 23:59:59" \
  --advanced --mask ffff 2>/dev/null | sort -t$'\t' -k1,1n -k2,2)
[ -n "$rows" ] || { echo "demo exports: the demo index lists no recording" >&2; exit 1; }

seconds() { date -d "$1" +%s; }
clock() { date -d "@$1" '+%Y-%m-%d %H:%M:%S'; }
codec_of() { ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$1" 2>/dev/null; }

# The first camera of each codec with two recordings more than $least_gap s apart: camera,
# from, to (20 s before the gap to 20 s after it).
declare -A chosen
prev_camera="" prev_end=0 prev_begin=0
while IFS=$'\t' read -r camera begin end _type path; do
  b=$(seconds "$begin")
  e=$(seconds "$end")
  if [ "$camera" = "$prev_camera" ] && [ $((b - prev_end)) -gt $least_gap ]; then
    codec=$(codec_of "$path")
    if [ -n "$codec" ] && [ -z "${chosen[$codec]:-}" ]; then
      from=$((prev_end - 20 > prev_begin ? prev_end - 20 : prev_begin))
      to=$((b + 20 < e ? b + 20 : e))
      chosen[$codec]="$camera|$(clock $from)|$(clock $to)"
    fi
  fi
  prev_camera=$camera prev_begin=$b prev_end=$e
done <<<"$rows"

failed=0
for codec in h264 mpeg4 mjpeg; do
  if [ -z "${chosen[$codec]:-}" ]; then
    echo "demo exports: no $codec camera of the demo set has a gap of more than $least_gap s" >&2
    failed=1
    continue
  fi
  IFS='|' read -r camera from to <<<"${chosen[$codec]}"
  dir="$out/$codec-camera$camera"
  "$app/norvik-export" --db "$index" --from "$from" --to "$to" --cameras "$camera" --out "$dir" >/dev/null
  status=$?
  file=$(ls "$dir"/CAM*.mp4 2>/dev/null | head -n 1)
  if [ "$status" != 0 ] || [ -z "$file" ]; then
    echo "demo exports: $codec, camera $camera, $from to $to: norvik-export ended with $status" >&2
    failed=1
    continue
  fi
  problems=()
  complaints=$(ffmpeg -nostdin -v error -i "$file" -map 0:v -f null - 2>&1 | head -n 3)
  [ -z "$complaints" ] || problems+=("the ffmpeg tool complains: $complaints")
  decoded=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$file")
  listed=$(grep -o '"pictures": [0-9]*' "$dir/manifest.json" | awk '{n += $2} END {print n + 0}')
  [ "$decoded" = "$listed" ] || problems+=("$decoded pictures decoded, the manifest lists $listed")
  # GStreamer's playbin, as fast as it goes, hands on as many.
  played=$(timeout 120 gst-launch-1.0 -v playbin uri="file://$(realpath "$file")" \
    video-sink='fakesink name=pictures sync=false silent=false' audio-sink='fakesink sync=false' 2>&1 |
    grep -c '(pictures:sink) (')
  [ "$played" = "$listed" ] || problems+=("GStreamer plays $played pictures, the manifest lists $listed")
  source=$(grep -o '"path": "[^"]*", "size": [0-9]*, "sha256": "[^"]*", "first_frame": [0-9]*' \
    "$dir/manifest.json" | head -n 1)
  source_path=$(printf '%s' "$source" | sed 's/^"path": "\([^"]*\)".*/\1/')
  first_frame=$(printf '%s' "$source" | sed 's/.*"first_frame": //')
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$file")
  luma=$(( ${size%x*} * ${size#*x} ))
  if ! cmp -s <(ffmpeg -nostdin -v error -i "$file" -map 0:v -frames:v 1 -f rawvideo - 2>/dev/null | head -c "$luma") \
    <("$app/recinfo" --picture "$first_frame" "$source_path"); then
    problems+=("its first picture is not the viewer's frame $first_frame of $source_path")
  fi
  (cd "$dir" && sha256sum -c --quiet SHA256SUMS) || problems+=("the checksums do not match")
  gap=$(grep -o '"seconds": [0-9]*' "$dir/manifest.json" | head -n 1 | cut -d' ' -f2)
  if [ ${#problems[@]} -eq 0 ]; then
    echo "  $codec: camera $camera, $from to $to, a gap of ${gap:-?} s: $decoded pictures in the ffmpeg tool and GStreamer, the first the viewer's, no complaint"
  else
    for p in "${problems[@]}"; do echo "demo exports: $codec, camera $camera: $p" >&2; done
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "  files and reports in $out"
exit "$failed"
