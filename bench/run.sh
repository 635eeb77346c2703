#!/bin/sh
# Benchmark: quorvel-join against libvips' arrayjoin, ImageMagick's convert -append
# and GraphicsMagick's gm convert -append, side by side in one run, on seven workloads:
#   screenshots  1920x1080 RGBA editor pages and photo frames, at several input counts
#   labels       2,000 labels of 300x40 RGB
#   photos       10 photo-like 4000x3000 16-bit RGB
#   palette      100 palette screenshots sharing one palette
#   interlaced   20 interlaced RGBA 1024x768 (interlaced output)
#   across       20 screenshots left to right (quorvel-join -x, vips arrayjoin's
#                default, convert +append, gm convert +append)
#   overlap      40 screenshots of one tall page taken while scrolling: quorvel-join
#                --overlap against the plain join of the same files (no peers)
#   pages        40 screenshots as pages of 5,000 rows (quorvel-join --pages 5000),
#                against the same join as one image and ImageMagick's
#                convert -append -crop 100%x5000 +repage out-%03d.png
#   icons        1,000 icons of 16 to 256 pixels in mixed formats (palette, grey, RGB,
#                RGBA, 16-bit), each kept whole: quorvel-join --format auto --size max,
#                convert -background none -append into 16-bit RGBA; a peer that refuses
#                the mix is recorded as such, and every output is checked to hold each
#                icon exactly
#   scaled       40 4:3 screenshots of widths from 720 to 1440, each scaled to 1080
#                wide (quorvel-join --width 1080, vips thumbnail per image and
#                then arrayjoin, convert -resize 1080x -append)
#
#   bench/run.sh [--workloads LIST] [--counts "10 20 40 100"] [--main 40] [--repeat 5]
#                [--repeat-others 2] [--repeat-workloads 3] [--join PATH] [--work DIR] [--no-save]
#
# --repeat is for the screenshots at the main count, --repeat-others for the
# other counts, --repeat-workloads for the other workloads; a short run:
#   bench/run.sh --workloads "screenshots interlaced" --counts 40 --repeat 2 --repeat-workloads 1 --no-save
#
# Prints a table (wall time, CPU time, peak memory, output size, ratios against
# quorvel-join), checks that every tool's output holds the same pixel rows, and saves
# bench/results.md and bench/plot.png. GraphicsMagick takes part where installed.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORKLOADS="screenshots labels photos palette interlaced across icons scaled overlap pages"
COUNTS="10 20 40 100"
MAIN=40
REPEAT=5
REPEAT_OTHERS=2
REPEAT_WORKLOADS=3
JOIN="$ROOT/build/quorvel-join"
WORK="${TMPDIR:-/tmp}/quorvel-bench"
SAVE=1
usage="usage: $0 [--workloads LIST] [--counts LIST] [--main N] [--repeat N] [--repeat-others N] [--repeat-workloads N] [--join PATH] [--work DIR] [--no-save]"
while [ $# -gt 0 ]; do
    case "$1" in
    --workloads) WORKLOADS=$2; shift 2 ;;
    --counts) COUNTS=$2; shift 2 ;;
    --main) MAIN=$2; shift 2 ;;
    --repeat) REPEAT=$2; shift 2 ;;
    --repeat-others) REPEAT_OTHERS=$2; shift 2 ;;
    --repeat-workloads) REPEAT_WORKLOADS=$2; shift 2 ;;
    --join) JOIN=$2; shift 2 ;;
    --work) WORK=$2; shift 2 ;;
    --no-save) SAVE=0; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done
for w in $WORKLOADS; do
    case "$w" in
    screenshots | labels | photos | palette | interlaced | across | icons | scaled | overlap | pages) ;;
    *) echo "bench: no workload '$w'" >&2; echo "$usage" >&2; exit 2 ;;
    esac
done

CONVERT=/usr/bin/convert # the real ImageMagick; /usr/local/bin/convert may be a wrapper
GM=/usr/bin/gm
TIME=/usr/bin/time
for tool in "$JOIN" "$CONVERT" "$TIME" /usr/bin/vips /usr/bin/python3; do
    if [ ! -x "$tool" ]; then
        echo "bench: $tool is missing (build quorvel-join, or run scripts/setup.sh)" >&2
        exit 1
    fi
done
PEERS="libvips imagemagick"
if [ -x "$GM" ]; then
    PEERS="$PEERS graphicsmagick"
else
    echo "bench: GraphicsMagick ($GM) is not installed; it is left out"
fi

mkdir -p "$WORK/inputs" "$WORK/out"
WORK=$(cd "$WORK" && pwd)

# ImageMagick's system policy caps memory at 256 MiB and images at 16K rows;
# -limit cannot go past a policy, so a policy of our own comes first.
cat > "$WORK/policy.xml" <<'POLICY'
<policymap>
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="32GiB"/>
  <policy domain="resource" name="width" value="1MP"/>
  <policy domain="resource" name="height" value="1MP"/>
  <policy domain="resource" name="area" value="64GP"/>
  <policy domain="resource" name="disk" value="64GiB"/>
</policymap>
POLICY
MAGICK_LIMITS="-limit memory 16GiB -limit map 32GiB -limit area 64GP -limit width 1MP -limit height 1MP -limit disk 64GiB"

echo "bench: building the helper tool"
g++ -O2 -std=c++17 -I"$ROOT" "$ROOT/bench/pngtool.cpp" "$ROOT/join/png_encoder.cpp" "$ROOT/join/deflate_stream.cpp" \
    "$ROOT/join/deflate_block.cpp" "$ROOT/join/sync_flush.cpp" "$ROOT/join/png_settings.cpp" "$ROOT/join/carry_copy.cpp" \
    "$ROOT/join/row_filter.cpp" -lpng -lz -ldeflate -pthread -o "$WORK/pngtool"

# The screenshots are the source of every workload.
need=0
for w in $WORKLOADS; do
    case "$w" in
    screenshots) for n in $COUNTS $MAIN; do [ "$n" -gt "$need" ] && need=$n; done ;;
    palette) [ 100 -gt "$need" ] && need=100 ;;
    icons) ;;
    *) [ 40 -gt "$need" ] && need=40 ;;
    esac
done
echo "bench: making $need screenshots in $WORK/inputs (kept for later runs)"
/usr/bin/python3 "$ROOT/bench/workload.py" "$WORK/inputs" "$need" >/dev/null

shots() { ls "$WORK"/inputs/shot-*.png | head -n "$1"; }
# Text pages are three of every four screenshots, photo frames the fourth.
pages() { shots 40 | awk 'NR % 4 != 0'; }
frames() { shots 40 | awk 'NR % 4 == 0'; }

count_of() {
    case "$1" in
    labels) echo 2000 ;;
    photos) echo 10 ;;
    palette) echo 100 ;;
    interlaced) echo 20 ;;
    across) echo 20 ;;
    overlap) echo 40 ;;
    icons) echo 1000 ;;
    scaled) echo 40 ;;
    pages) echo 40 ;;
    esac
}

# make_scaled DIR N: windows of the screenshots cut to widths from 720 to 1440,
# none of them 1080 wide, so that every one is scaled. All are 4:3, so that each
# becomes exactly 1080x810 in every tool: libvips' arrayjoin lays its images on
# a grid of equal cells.
make_scaled() {
    i=0
    for shot in $(shots "$2"); do
        width=$((720 + 4 * (i * 180 / ($2 - 1))))
        [ "$width" -eq 1080 ] && width=1084
        out=$(printf '%s/scaled-%03d.png' "$1" "$i")
        [ -f "$out" ] || "$CONVERT" "$shot" -crop "${width}x$((width * 3 / 4))+0+0" +repage "PNG32:$out"
        i=$((i + 1))
    done
}

# libvips scales each image on its own into an uncompressed TIFF (its arrayjoin
# of 8.14 crashes on its own .v files), then joins them.
cat > "$WORK/vips-scaled.sh" <<'VIPS'
#!/bin/sh
set -e
out=$1 tmp=$2
shift 2
i=0 list=""
for f in "$@"; do
    /usr/bin/vips thumbnail "$f" "$tmp/$i.tif" 1080 --height 1000000
    list="${list:+$list }$tmp/$i.tif"
    i=$((i + 1))
done
/usr/bin/vips arrayjoin "$list" "$out[filter=all]" --across 1
rm -f $list
VIPS

for w in $WORKLOADS; do
    case "$w" in screenshots | across | pages) continue ;; esac
    n=$(count_of "$w")
    mkdir -p "$WORK/$w"
    echo "bench: making $n inputs for '$w' in $WORK/$w (kept for later runs)"
    # shellcheck disable=SC2046
    case "$w" in
    labels) "$WORK/pngtool" make labels "$WORK/$w" "$n" $(pages) >/dev/null ;;
    photos) "$WORK/pngtool" make photos "$WORK/$w" "$n" $(frames) >/dev/null ;;
    palette) "$WORK/pngtool" make palette "$WORK/$w" "$n" $(shots 100) >/dev/null ;;
    interlaced) "$WORK/pngtool" make interlaced "$WORK/$w" "$n" $(shots 40) >/dev/null ;;
    overlap) "$WORK/pngtool" make overlap "$WORK/$w" "$n" $(pages) >/dev/null ;;
    icons) "$WORK/pngtool" make icons "$WORK/$w" "$n" >/dev/null ;;
    scaled) make_scaled "$WORK/$w" "$n" ;;
    esac
done

inputs() {
    if [ "$1" = screenshots ] || [ "$1" = across ] || [ "$1" = pages ]; then shots "$2"; else ls "$WORK/$1"/"$1"-*.png | head -n "$2"; fi
}

CSV="$WORK/results.csv"
echo "workload,tool,inputs,run,wall_s,user_s,sys_s,maxrss_kb,bytes" > "$CSV"
# Peers that refuse a workload, and how many icons each output holds exactly.
REFUSED="$WORK/refused.txt" HELD="$WORK/held.txt"
: > "$REFUSED"
: > "$HELD"

# run WORKLOAD TOOL N RUN: one measured run, appended to the CSV.
run() {
    m_work=$1 m_tool=$2 m_n=$3 m_run=$4
    out="$WORK/out/$m_work-$m_tool-$m_n.png"
    rm -f "$out"
    # Pages: a folder of files each, counted together.
    pages_out="$WORK/out/$m_work-$m_tool-$m_n"
    if [ "$m_work" = pages ]; then
        rm -rf "$pages_out"
        mkdir -p "$pages_out"
        [ "$m_tool" = quorvel-strip ] || out="$pages_out/page.png"
    fi
    # The peers write the input's format: 8-bit RGB for the labels, 16-bit for the
    # photos, a palette image where the colours allow, Adam7 for the interlaced.
    vips_opt="filter=all" magick_type="PNG32" interlace="" across="" down=1 append="-append" choose="" magick_bg="" magick_resize=""
    case "$m_work" in
    across) across=1 down="" append="+append" ;;
    labels) magick_type="PNG24" ;;
    photos) magick_type="PNG48" ;;
    palette) magick_type="PNG8" ;;
    interlaced) vips_opt="filter=all,interlace" interlace=1 ;;
    # Every icon whole: 16-bit RGBA holds them all, padding transparent.
    icons) choose="--format auto --size max" magick_type="PNG64" magick_bg="-background none" ;;
    # Every image scaled to 1080 wide first; libvips through a script of its own.
    scaled) choose="--width 1080" magick_resize="-resize 1080x" ;;
    esac
    # shellcheck disable=SC2046
    case "$m_tool" in
    quorvel-pages) set -- "$JOIN" --pages 5000 -o "$out" $(inputs "$m_work" "$m_n") ;;
    quorvel-strip) set -- "$JOIN" -o "$out" $(inputs "$m_work" "$m_n") ;;
    imagemagick-pages) set -- env MAGICK_CONFIGURE_PATH="$WORK" "$CONVERT" $MAGICK_LIMITS $(inputs "$m_work" "$m_n") \
                           -append -crop 100%x5000 +repage "PNG32:$pages_out/page-%03d.png" ;;
    quorvel-join) set -- "$JOIN" ${across:+-x} $choose -o "$out" $(inputs "$m_work" "$m_n") ;;
    quorvel-overlap) set -- "$JOIN" --overlap -o "$out" $(inputs "$m_work" "$m_n") ;;
    libvips) if [ "$m_work" = scaled ]; then
                 set -- /bin/sh "$WORK/vips-scaled.sh" "$out" "$WORK/out" $(inputs "$m_work" "$m_n")
             else
                 set -- /usr/bin/vips arrayjoin "$(inputs "$m_work" "$m_n" | tr '\n' ' ')" "$out[$vips_opt]" ${down:+--across 1}
             fi ;;
    imagemagick) set -- env MAGICK_CONFIGURE_PATH="$WORK" "$CONVERT" $MAGICK_LIMITS $(inputs "$m_work" "$m_n") $magick_bg $magick_resize "$append" \
                     ${interlace:+-interlace PNG} "$magick_type:$out" ;;
    # GraphicsMagick's PNG8 changes colours of a join that uses all 256 of them: RGB there.
    graphicsmagick) [ "$magick_type" = PNG8 ] && magick_type=PNG24
                    set -- "$GM" convert $(inputs "$m_work" "$m_n") $magick_bg $magick_resize "$append" ${interlace:+-interlace Line} "$magick_type:$out" ;;
    libpng) set -- "$WORK/pngtool" libpng-join "$out" $(inputs "$m_work" "$m_n") ;;
    # Every row deflated anew, as before the streams were carried over.
    quorvel-recompress) set -- "$JOIN" --recompress -o "$out" $(inputs "$m_work" "$m_n") ;;
    # The floor: only inflating the inputs' streams, on all cores; its "output" is one input.
    inflate-floor) set -- "$WORK/pngtool" inflate "$(nproc)" $(inputs "$m_work" "$m_n")
                   cp "$(inputs "$m_work" "$m_n" | head -n 1)" "$out" ;;
    esac
    sync
    if ! "$TIME" -v -o "$WORK/time.txt" "$@" >"$WORK/log.txt" 2>&1; then
        # A peer may refuse the mixed icons; that is a result, not a broken run.
        if [ "$m_work" = icons ] && [ "$m_tool" != quorvel-join ]; then
            grep -q "^$m_work,$m_tool," "$REFUSED" ||
                echo "$m_work,$m_tool,$m_n,$(grep -v '^Command exited' "$WORK/log.txt" | head -n 1)" >> "$REFUSED"
            echo "  $m_work $m_tool refused: $(head -n 1 "$WORK/log.txt")"
            return 0
        fi
        echo "bench: $m_tool failed on $m_work ($m_n inputs):" >&2
        cat "$WORK/log.txt" "$WORK/time.txt" >&2
        exit 1
    fi
    if [ "$m_work" = pages ] && [ "$m_tool" != quorvel-strip ]; then
        bytes=$(cat "$pages_out"/*.png | wc -c)
    else
        bytes=$(stat -c %s "$out")
    fi
    awk -v work="$m_work" -v tool="$m_tool" -v n="$m_n" -v r="$m_run" -v bytes="$bytes" '
        /Elapsed \(wall clock\)/ { k = split($NF, p, ":"); wall = 0; for (i = 1; i <= k; i++) wall = wall * 60 + p[i] }
        /User time/ { user = $NF }
        /System time/ { sys = $NF }
        /Maximum resident set size/ { rss = $NF }
        END { printf "%s,%s,%s,%s,%.2f,%.2f,%.2f,%s,%s\n", work, tool, n, r, wall, user, sys, rss, bytes }' \
        "$WORK/time.txt" >> "$CSV"
    tail -n 1 "$CSV" | awk -F, '{ printf "  %-11s %-14s %4s inputs  run %s: %7.2f s wall %7.2f s CPU %8.1f MiB peak\n", $1, $2, $3, $4, $5, $6 + $7, $8 / 1024 }'
}

status=0
# The stitched shots show the page once between the bars, as the maker wrote it.
compare_overlap() {
    got=$("$WORK/pngtool" digest "$WORK/out/overlap-quorvel-overlap-$1.png")
    want=$("$WORK/pngtool" digest "$WORK/overlap/expected.png")
    if [ "$got" != "$want" ]; then
        echo "bench: the stitched output of 'overlap' is $got, expected $want" >&2
        status=1
    else
        echo "  stitched as expected: $got"
    fi
}

# compare WORKLOAD N: the same rows from every tool, compared as 8-bit RGBA pixels.
# Each tool scales with its own filter: of scaled joins only the widths are compared.
# The icons differ in width, so each output is checked to hold every icon
# exactly instead; quorvel-join must, the peers are reported as they are.
compare() {
    if [ "$1" = scaled ]; then
        widths=$(for tool in quorvel-join $PEERS; do /usr/bin/vipsheader -f width "$WORK/out/$1-$tool-$2.png"; done | sort -u)
        sizes=$(for tool in quorvel-join $PEERS; do
            f="$WORK/out/$1-$tool-$2.png"
            echo "$tool $(/usr/bin/vipsheader -f width "$f")x$(/usr/bin/vipsheader -f height "$f")"
        done)
        if [ "$(printf '%s\n' "$widths" | wc -l)" -ne 1 ]; then
            echo "bench: the outputs of '$1' for $2 inputs differ in width:" >&2
            printf '%s\n' "$sizes" >&2
            status=1
        else
            # Heights may differ by a row an input where a tool rounds a half down.
            printf '  sizes: %s\n' "$(printf '%s' "$sizes" | tr '\n' ';')"
        fi
        return
    fi
    if [ "$1" = icons ]; then
        for tool in quorvel-join $PEERS; do
            [ -f "$WORK/out/$1-$tool-$2.png" ] || continue
            # shellcheck disable=SC2046
            held=$("$WORK/pngtool" holds "$WORK/out/$1-$tool-$2.png" $(inputs "$1" "$2"))
            echo "$1,$tool,$2,$held" >> "$HELD"
            echo "  $tool holds $held icons exactly"
            if [ "$tool" = quorvel-join ] && [ "$held" != "$2 of $2" ]; then
                echo "bench: quorvel-join's icons output holds only $held icons exactly" >&2
                status=1
            fi
        done
        return
    fi
    digests=$(for tool in quorvel-join $PEERS; do "$WORK/pngtool" digest "$WORK/out/$1-$tool-$2.png"; done | sort -u)
    if [ "$(printf '%s\n' "$digests" | wc -l)" -ne 1 ]; then
        echo "bench: the outputs of '$1' for $2 inputs differ:" >&2
        printf '%s\n' "$digests" >&2
        status=1
    else
        echo "  same rows from every tool: $digests"
    fi
}

# The pages of every tool, one after the other, are the strip's rows.
compare_pages() {
    digests=$( (
        "$WORK/pngtool" digest-all "$WORK/out/pages-quorvel-strip-$1.png"
        "$WORK/pngtool" digest-all "$WORK/out/pages-quorvel-pages-$1"/*.png
        "$WORK/pngtool" digest-all "$WORK/out/pages-imagemagick-pages-$1"/*.png
    ) | sort -u)
    if [ "$(printf '%s\n' "$digests" | wc -l)" -ne 1 ]; then
        echo "bench: the pages of $1 inputs differ from the strip:" >&2
        printf '%s\n' "$digests" >&2
        status=1
    else
        echo "  pages hold the strip's rows: $digests"
    fi
}

SIZES="$WORK/libpng-sizes.txt"
: > "$SIZES"
for w in $WORKLOADS; do
    if [ "$w" = screenshots ]; then
        counts=$COUNTS
    else
        counts=$(count_of "$w")
    fi
    for n in $counts; do
        repeats=$REPEAT_WORKLOADS
        if [ "$w" = screenshots ]; then
            repeats=$REPEAT_OTHERS
            [ "$n" -eq "$MAIN" ] && repeats=$REPEAT
        fi
        echo "bench: $w, $n inputs"
        r=1
        while [ "$r" -le "$repeats" ]; do
            # Interleaved, so that a busy moment on the machine hits every tool alike.
            if [ "$w" = pages ]; then
                for tool in quorvel-pages quorvel-strip imagemagick-pages; do run "$w" "$tool" "$n" "$r"; done
                r=$((r + 1))
                continue
            fi
            tools="quorvel-join $PEERS"
            [ "$w" = overlap ] && tools="quorvel-join quorvel-overlap"
            for tool in $tools; do run "$w" "$tool" "$n" "$r"; done
            if [ "$w" = screenshots ] && [ "$n" -eq "$MAIN" ]; then
                for tool in libpng quorvel-recompress inflate-floor; do run "$w" "$tool" "$n" "$r"; done
            fi
            r=$((r + 1))
        done
        case "$w" in
        overlap) compare_overlap "$n" ;;
        pages) compare_pages "$n" ;;
        *) compare "$w" "$n" ;;
        esac
    done
    # libpng's default encoding of quorvel-join's own rows, for the size comparison.
    n=$MAIN
    [ "$w" = screenshots ] || n=$(count_of "$w")
    if [ -f "$WORK/out/$w-quorvel-join-$n.png" ]; then
        echo "$w $("$WORK/pngtool" libpng "$WORK/out/$w-quorvel-join-$n.png" "$WORK/out/$w-libpng-defaults-$n.png")" >> "$SIZES"
        rm -f "$WORK/out/$w-libpng-defaults-$n.png"
    fi
    # The inputs' own compressed bytes, which a carried join follows.
    # shellcheck disable=SC2046
    [ "$w" = screenshots ] && echo "screenshots-inputs $("$WORK/pngtool" idat $(inputs "$w" "$n"))" >> "$SIZES"
done

SAVE_TO=""
[ "$SAVE" -eq 1 ] && SAVE_TO="$ROOT/bench"
/usr/bin/python3 "$ROOT/bench/report.py" "$CSV" "$MAIN" "$SIZES" "$SAVE_TO" \
    "$("$JOIN" --version 2>/dev/null | head -n 1 || echo quorvel-join) at commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
exit $status
