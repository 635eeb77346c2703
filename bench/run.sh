#!/bin/sh
# Benchmark: quorvel-join against libvips' arrayjoin and ImageMagick's convert -append
# on 1920x1080 RGBA screenshots, side by side in one run.
#
#   bench/run.sh [--counts "10 20 40 100"] [--main 40] [--repeat 5] [--repeat-others 2] [--join PATH]
#                [--work DIR] [--no-save]
#
# Prints a table (wall time, CPU time, peak memory, output size, ratios against
# quorvel-join), checks that the three outputs hold the same pixel rows, and saves
# bench/results.md and bench/plot.png (time and peak memory against the number of inputs).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
COUNTS="10 20 40 100"
MAIN=40
REPEAT=5
REPEAT_OTHERS=2
JOIN="$ROOT/build/quorvel-join"
WORK="${TMPDIR:-/tmp}/quorvel-bench"
SAVE=1
while [ $# -gt 0 ]; do
    case "$1" in
    --counts) COUNTS=$2; shift 2 ;;
    --main) MAIN=$2; shift 2 ;;
    --repeat) REPEAT=$2; shift 2 ;;
    --repeat-others) REPEAT_OTHERS=$2; shift 2 ;;
    --join) JOIN=$2; shift 2 ;;
    --work) WORK=$2; shift 2 ;;
    --no-save) SAVE=0; shift ;;
    *) echo "usage: $0 [--counts LIST] [--main N] [--repeat N] [--repeat-others N] [--join PATH] [--work DIR] [--no-save]" >&2; exit 2 ;;
    esac
done

CONVERT=/usr/bin/convert # the real ImageMagick; /usr/local/bin/convert may be a wrapper
TIME=/usr/bin/time
for tool in "$JOIN" "$CONVERT" "$TIME" /usr/bin/vips /usr/bin/python3; do
    if [ ! -x "$tool" ]; then
        echo "bench: $tool is missing (build quorvel-join, or run scripts/setup.sh)" >&2
        exit 1
    fi
done

mkdir -p "$WORK/inputs" "$WORK/out"
WORK=$(cd "$WORK" && pwd)

# ImageMagick's system policy caps memory at 256 MiB and images at 16K rows;
# -limit cannot go past a policy, so a policy of our own comes first.
cat > "$WORK/policy.xml" <<'EOF'
<policymap>
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="32GiB"/>
  <policy domain="resource" name="width" value="1MP"/>
  <policy domain="resource" name="height" value="1MP"/>
  <policy domain="resource" name="area" value="64GP"/>
  <policy domain="resource" name="disk" value="64GiB"/>
</policymap>
EOF
MAGICK_LIMITS="-limit memory 16GiB -limit map 32GiB -limit area 64GP -limit width 1MP -limit height 1MP -limit disk 64GiB"

max=0
for n in $COUNTS $MAIN; do [ "$n" -gt "$max" ] && max=$n; done
echo "bench: making $max inputs in $WORK/inputs (kept for later runs)"
/usr/bin/python3 "$ROOT/bench/workload.py" "$WORK/inputs" "$max" >/dev/null

echo "bench: building the helper tool"
g++ -O2 -std=c++17 -I"$ROOT" "$ROOT/bench/pngtool.cpp" "$ROOT/join/png_encoder.cpp" -lpng -lz -pthread \
    -o "$WORK/pngtool"

inputs() { ls "$WORK"/inputs/shot-*.png | head -n "$1"; }

CSV="$WORK/results.csv"
echo "tool,inputs,run,wall_s,user_s,sys_s,maxrss_kb,bytes" > "$CSV"

# run TOOL N RUN: one measured run, appended to the CSV.
run() {
    m_tool=$1 m_n=$2 m_run=$3
    out="$WORK/out/$m_tool-$m_n.png"
    rm -f "$out"
    # shellcheck disable=SC2046
    case "$m_tool" in
    quorvel-join) set -- "$JOIN" -o "$out" $(inputs "$m_n") ;;
    libvips) set -- /usr/bin/vips arrayjoin "$(inputs "$m_n" | tr '\n' ' ')" "$out[filter=all]" --across 1 ;;
    imagemagick) set -- env MAGICK_CONFIGURE_PATH="$WORK" "$CONVERT" $MAGICK_LIMITS $(inputs "$m_n") -append "PNG32:$out" ;;
    libpng) set -- "$WORK/pngtool" libpng-join "$out" $(inputs "$m_n") ;;
    esac
    sync
    if ! "$TIME" -v -o "$WORK/time.txt" "$@" >"$WORK/log.txt" 2>&1; then
        echo "bench: $m_tool failed on $m_n inputs:" >&2
        cat "$WORK/log.txt" "$WORK/time.txt" >&2
        exit 1
    fi
    awk -v tool="$m_tool" -v n="$m_n" -v r="$m_run" -v bytes="$(stat -c %s "$out")" '
        /Elapsed \(wall clock\)/ { k = split($NF, p, ":"); wall = 0; for (i = 1; i <= k; i++) wall = wall * 60 + p[i] }
        /User time/ { user = $NF }
        /System time/ { sys = $NF }
        /Maximum resident set size/ { rss = $NF }
        END { printf "%s,%s,%s,%.2f,%.2f,%.2f,%s,%s\n", tool, n, r, wall, user, sys, rss, bytes }' \
        "$WORK/time.txt" >> "$CSV"
    tail -n 1 "$CSV" | awk -F, '{ printf "  %-13s %4s inputs  run %s: %7.2f s wall %7.2f s CPU %8.1f MiB peak\n", $1, $2, $3, $4, $5 + $6, $7 / 1024 }'
}

status=0
for n in $COUNTS; do
    repeats=$REPEAT_OTHERS
    [ "$n" -eq "$MAIN" ] && repeats=$REPEAT
    echo "bench: $n inputs"
    r=1
    while [ "$r" -le "$repeats" ]; do
        # Interleaved, so that a busy moment on the machine hits every tool alike.
        for tool in quorvel-join libvips imagemagick; do run "$tool" "$n" "$r"; done
        [ "$n" -eq "$MAIN" ] && run libpng "$n" "$r"
        r=$((r + 1))
    done
    # The same rows from every tool, compared as 8-bit RGBA pixels.
    digests=$(for tool in quorvel-join libvips imagemagick; do "$WORK/pngtool" digest "$WORK/out/$tool-$n.png"; done | sort -u)
    if [ "$(printf '%s\n' "$digests" | wc -l)" -ne 1 ]; then
        echo "bench: the outputs for $n inputs differ:" >&2
        printf '%s\n' "$digests" >&2
        status=1
    else
        echo "  same rows from all three: $digests"
    fi
done

# libpng's default encoding of quorvel-join's own rows, for the size comparison.
"$WORK/pngtool" libpng "$WORK/out/quorvel-join-$MAIN.png" "$WORK/out/libpng-defaults-$MAIN.png" > "$WORK/libpng-size.txt"

SAVE_TO=""
[ "$SAVE" -eq 1 ] && SAVE_TO="$ROOT/bench"
/usr/bin/python3 "$ROOT/bench/report.py" "$CSV" "$MAIN" "$(cat "$WORK/libpng-size.txt")" "$SAVE_TO" \
    "$("$JOIN" --version 2>/dev/null | head -n 1 || echo quorvel-join) at commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
exit $status
