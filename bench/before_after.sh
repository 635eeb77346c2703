#!/bin/sh
# Two builds of quorvel-join on the same inputs, interleaved, to tell whether a
# change to the engine made it slower or hungrier. Uses the inputs bench/run.sh
# left in its work folder (run that first).
#
#   bench/before_after.sh BEFORE AFTER [--repeat N] [--work DIR] [--workloads LIST]
#
# Prints a Markdown table: fastest wall time and largest peak memory of each
# build per workload, and after ÷ before. Both builds must write the same bytes.
set -eu

usage="usage: $0 BEFORE AFTER [--repeat N] [--work DIR] [--workloads LIST]"
[ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
BEFORE=$1 AFTER=$2
shift 2
REPEAT=5
WORK="${TMPDIR:-/tmp}/quorvel-bench"
WORKLOADS="screenshots labels photos palette interlaced across"
while [ $# -gt 0 ]; do
    case "$1" in
    --repeat) REPEAT=$2; shift 2 ;;
    --work) WORK=$2; shift 2 ;;
    --workloads) WORKLOADS=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done
[ -d "$WORK/inputs" ] || { echo "bench: no inputs in $WORK (run bench/run.sh first)" >&2; exit 1; }
OUT="$WORK/before-after"
mkdir -p "$OUT"
CSV="$OUT/runs.csv"
: > "$CSV"

inputs() {
    case "$1" in
    screenshots | across) ls "$WORK"/inputs/shot-*.png | head -n 40 ;;
    *) ls "$WORK/$1"/"$1"-*.png ;;
    esac
}

status=0
for w in $WORKLOADS; do
    across="" choose=""
    [ "$w" = across ] && { across=-x; inputs "$w" | head -n 20 > "$OUT/list"; } || inputs "$w" > "$OUT/list"
    # As bench/run.sh joins it: every image scaled to 1080 wide.
    [ "$w" = scaled ] && choose="--width 1080"
    r=1
    while [ "$r" -le "$REPEAT" ]; do
        for build in before after; do
            bin=$BEFORE
            [ "$build" = after ] && bin=$AFTER
            sync
            /usr/bin/time -f "%e %M" -o "$OUT/time" "$bin" $across $choose -q -o "$OUT/$build.png" --list "$OUT/list"
            echo "$w $build $(cat "$OUT/time")" >> "$CSV"
        done
        r=$((r + 1))
    done
    if ! cmp -s "$OUT/before.png" "$OUT/after.png"; then
        echo "bench: $w: the two builds wrote different bytes" >&2
        status=1
    fi
done

echo "| workload | before: wall / peak | after: wall / peak | after ÷ before (wall) | after ÷ before (peak) |"
echo "|---|---:|---:|---:|---:|"
awk '
    { key = $1 " " $2
      if (!(key in wall) || $3 < wall[key]) wall[key] = $3
      if ($4 > rss[key]) rss[key] = $4
      if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
    END { for (i = 1; i <= n; i++) { w = order[i]; b = w " before"; a = w " after"
          printf "| %s | %.2f s / %.1f MiB | %.2f s / %.1f MiB | %.3f | %.3f |\n", w, wall[b], rss[b] / 1024,
                 wall[a], rss[a] / 1024, wall[a] / wall[b], rss[a] / rss[b] } }' "$CSV"
exit $status
