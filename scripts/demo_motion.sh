#!/usr/bin/env bash
# Searches the demo set's motion scene camera for motion over the whole picture with
# norvik-motion, as an operator would, and holds what it finds against the scene's truth:
# each true event found or missed (and how far the found span's begin lies from it), each
# span that is no event (and whether a lamp switched then), and the time of a first search
# and of the same search again from the cache.
# Usage: demo_motion.sh APP_DIR INDEX TRUTH_JSON
# Exit status 0 also when events are missed (that is the search's score, shown); 1 when
# norvik-motion fails or the truth cannot be read.
set -uo pipefail
app=$1
index=$2
truth=$3
# A span counts for an event when it overlaps the event widened by this much either way.
slack_ms=1000
# A false span this close to a lamp's switch is put down to it.
lamp_ms=3000

[ -r "$truth" ] || { echo "demo motion: no truth file $truth" >&2; exit 1; }
value() { sed -E "s/.*\"$1\": \"?([^\",}]*)\"?.*/\1/"; }
ms() { date -d "$1" +%s%3N; }
camera=$(grep -m1 '^  "camera":' "$truth" | value camera)
files=$(grep '"camera": [0-9]*, "begin"' "$truth")
[ -n "$camera" ] && [ -n "$files" ] || { echo "demo motion: $truth names no camera or files" >&2; exit 1; }
from=$(head -n 1 <<<"$files" | value begin)
to=$(tail -n 1 <<<"$files" | value end)
from=${from%.*}
to=${to%.*}

# The truth, one line each: "event BEGIN_MS END_MS KIND" and "lamp AT_MS on|off".
table=$(
  grep '"rect"' "$truth" | while IFS= read -r line; do
    echo "event $(ms "$(value begin <<<"$line")") $(ms "$(value end <<<"$line")") $(value kind <<<"$line")"
  done
  grep '"kind": "lamp' "$truth" | while IFS= read -r line; do
    echo "lamp $(ms "$(value begin <<<"$line")") $(value kind <<<"$line" | cut -d' ' -f2)"
  done
)

spans_file="$(dirname "$truth")/motion-spans.txt"
# The scene's small objects cover 1-2.5% of the picture: the least area asked for is below that.
min_area=0.5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cache="$index.motion.sqlite"
rm -f "$cache"
started=$(date +%s%N)
"$app/norvik-motion" --db "$index" --camera "$camera" --from "$from" --to "$to" --min-area "$min_area" >"$spans_file" 2>"$work/err.txt"
status=$?
first_s=$(( ($(date +%s%N) - started) / 1000000 ))
if [ "$status" -ge 2 ]; then
  echo "demo motion: norvik-motion ended with $status: $(head -n 3 "$work/err.txt")" >&2
  exit 1
fi
started=$(date +%s%N)
"$app/norvik-motion" --db "$index" --camera "$camera" --from "$from" --to "$to" --min-area "$min_area" >"$work/again.txt" 2>/dev/null
again_s=$(( ($(date +%s%N) - started) / 1000000 ))
cmp -s "$spans_file" "$work/again.txt" || echo "demo motion: the search from the cache found other spans" >&2

spans=$(while IFS=$'\t' read -r begin end peak _file _frame; do
  echo "span $(ms "$begin") $(ms "$end") $peak"
done <"$spans_file")

echo "  camera $camera, the whole picture (least area $min_area%), $from to $to: $(wc -l <"$spans_file") span(s) in $(printf '%d.%03d' $((first_s / 1000)) $((first_s % 1000))) s, again from the cache in $(printf '%d.%03d' $((again_s / 1000)) $((again_s % 1000))) s"
printf '%s\n%s\n' "$table" "$spans" | awk -v slack="$slack_ms" -v near="$lamp_ms" '
  function clock(t,   s) { s = int(t / 1000); return strftime("%H:%M:%S", s) sprintf(".%03d", t % 1000) }
  $1 == "event" { n++; eb[n] = $2; ee[n] = $3; kind[n] = $4; total[$4]++ }
  $1 == "lamp" { l++; lamp[l] = $2; lampName[l] = "the lamp switching " $3 }
  $1 == "span" { s++; sb[s] = $2; se[s] = $3; peak[s] = $4 }
  END {
    for (i = 1; i <= n; i++) {
      best = 0
      for (j = 1; j <= s; j++) {
        if (sb[j] <= ee[i] + slack && se[j] >= eb[i] - slack) {
          used[j] = 1
          if (!best) best = j
        }
      }
      if (best) {
        found[kind[i]]++
        late = (sb[best] - eb[i]) / 1000
        if (late > -0.05 && late < 0.05) late = 0
        printf "  %s  %-5s  found, begin %+.1f s, peak %s\n", clock(eb[i]), kind[i], late, peak[best]
      } else {
        printf "  %s  %-5s  MISSED\n", clock(eb[i]), kind[i]
      }
    }
    falses = 0
    for (j = 1; j <= s; j++) {
      if (used[j]) continue
      falses++
      why = ""
      for (k = 1; k <= l; k++) if (sb[j] <= lamp[k] + near && se[j] >= lamp[k] - near) why = " (" lampName[k] ")"
      printf "  %s  false span to %s, peak %s%s\n", clock(sb[j]), clock(se[j]), peak[j], why
    }
    summary = ""
    split("short long small", kinds, " ")
    for (k = 1; k <= 3; k++) summary = summary sprintf(", %s %d of %d", kinds[k], found[kinds[k]] + 0, total[kinds[k]] + 0)
    printf "  found %d of %d events%s; %d false span(s)\n", found["short"] + found["long"] + found["small"], n, summary, falses
  }'
echo "  spans in $spans_file; the truth in $truth"
exit 0
