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
#   pages        40 screenshots as pages of 5,000 rows (quorvel-join --pages 5000, the
#                inputs wholly inside a page keeping their compressed blocks), against
#                the same with --recompress, the same join as one image, libvips
#                (arrayjoin into one strip, then a crop per page) and ImageMagick's
#                convert -append +repage -crop 1920x5000 +repage out-%03d.png (a percentage
#                would count for both sides, within the first input's canvas)
#   icons        1,000 icons of 16 to 256 pixels in mixed formats (palette, grey, RGB,
#                RGBA, 16-bit), each kept whole: quorvel-join --format auto --size max,
#                convert -background none -append into 16-bit RGBA; a peer that refuses
#                the mix is recorded as such, and every output is checked to hold each
#                icon exactly
#   scaled       40 4:3 screenshots of widths from 720 to 1440, each scaled to 1080
#                wide (quorvel-join --width 1080, vips thumbnail per image and
#                then arrayjoin, convert -resize 1080x -append)
#   chapters     20 chapter folders of 60 pages of 800x1280 RGB (p1.png to p60.png),
#                each into pages of 5,000 rows: quorvel-join --each --pages 5000,
#                against a shell loop over the folders with libvips (arrayjoin, then
#                a crop per page) and with ImageMagick (-append +repage -crop 800x5000 +repage)
#   jpeg         100 webtoon pages of 800x1280 as JPEG (quality 90) into PNG pages
#                of 5,000 rows: quorvel-join --pages 5000 --cut exact, vips
#                arrayjoin into one strip and then vips crop for each page,
#                convert -append +repage -crop 800x5000 +repage
#   webp         40 screenshots of 1920x1080 as WebP (cwebp -noalpha -q 90), likewise
#
#   bench/run.sh [--workloads LIST] [--counts "10 20 40 100"] [--main 40] [--repeat 5]
#                [--repeat-others 2] [--repeat-workloads 3] [--chapters 20x60] [--images N] [--join PATH]
#                [--work DIR] [--no-save]
#
# --images N makes the jpeg and webp workloads N images long instead (a smoke run).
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
WORKLOADS="screenshots labels photos palette interlaced across icons scaled overlap pages chapters jpeg webp"
IMAGES=""
COUNTS="10 20 40 100"
MAIN=40
REPEAT=5
REPEAT_OTHERS=2
REPEAT_WORKLOADS=3
CHAPTERS=20x60 # folders x pages in each
JOIN="$ROOT/build/quorvel-join"
WORK="${TMPDIR:-/tmp}/quorvel-bench"
SAVE=1
usage="usage: $0 [--workloads LIST] [--counts LIST] [--main N] [--repeat N] [--repeat-others N] [--repeat-workloads N] [--chapters FxP] [--images N] [--join PATH] [--work DIR] [--no-save]"
while [ $# -gt 0 ]; do
    case "$1" in
    --workloads) WORKLOADS=$2; shift 2 ;;
    --counts) COUNTS=$2; shift 2 ;;
    --main) MAIN=$2; shift 2 ;;
    --repeat) REPEAT=$2; shift 2 ;;
    --repeat-others) REPEAT_OTHERS=$2; shift 2 ;;
    --repeat-workloads) REPEAT_WORKLOADS=$2; shift 2 ;;
    --chapters) CHAPTERS=$2; shift 2 ;;
    --images) IMAGES=$2; shift 2 ;;
    --join) JOIN=$2; shift 2 ;;
    --work) WORK=$2; shift 2 ;;
    --no-save) SAVE=0; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done
for w in $WORKLOADS; do
    case "$w" in
    screenshots | labels | photos | palette | interlaced | across | icons | scaled | overlap | pages | chapters | jpeg | webp) ;;
    *) echo "bench: no workload '$w'" >&2; echo "$usage" >&2; exit 2 ;;
    esac
done

CONVERT=/usr/bin/convert # the real ImageMagick; /usr/local/bin/convert may be a wrapper
GM=/usr/bin/gm
TIME=/usr/bin/time
for tool in "$JOIN" "$CONVERT" "$TIME" /usr/bin/vips /usr/bin/python3 /usr/bin/cwebp; do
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
g++ -O2 -std=c++17 -I"$ROOT" "$ROOT/bench/pngtool.cpp" "$ROOT/join/encode/png_encoder.cpp" "$ROOT/join/encode/deflate_stream.cpp" \
    "$ROOT/join/encode/deflate_block.cpp" "$ROOT/join/encode/sync_flush.cpp" "$ROOT/join/encode/png_settings.cpp" "$ROOT/join/carry/carry_copy.cpp" \
    "$ROOT/join/carry/carried_stream.cpp" "$ROOT/join/input/unfilter_rows.cpp" "$ROOT/join/input/row_unfilter.cpp" "$ROOT/join/encode/deflate_walk.cpp" \
    "$ROOT/join/encode/row_filter.cpp" "$ROOT/join/files/signal_registry.cpp" -lpng -lz -ldeflate -pthread -o "$WORK/pngtool"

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
    chapters) echo $((${CHAPTERS%x*} * ${CHAPTERS#*x})) ;;
    jpeg) echo "${IMAGES:-100}" ;;
    webp) echo "${IMAGES:-40}" ;;
    esac
}

# make_images FORMAT DIR N: the screenshots, in turn, as webtoon pages in JPEG
# or as WebP screenshots; files made for another count are made again.
make_images() {
    stamp="$2/.count"
    [ "$(cat "$stamp" 2>/dev/null)" = "$3" ] && return
    rm -f "$2"/"$1"-*
    i=0
    while [ "$i" -lt "$3" ]; do
        shot=$(shots 40 | sed -n "$((i % 40 + 1))p")
        case "$1" in
        jpeg) "$CONVERT" "$shot" -resize '800x1280!' -quality 90 "$(printf '%s/jpeg-%03d.jpg' "$2" "$i")" ;;
        webp) /usr/bin/cwebp -quiet -noalpha -q 90 "$shot" -o "$(printf '%s/webp-%03d.webp' "$2" "$i")" ;;
        esac
        i=$((i + 1))
    done
    echo "$3" > "$stamp"
}

# libvips has no page cut of its own: one strip, then a crop for each page.
cat > "$WORK/vips-pages.sh" <<'VIPS'
#!/bin/sh
set -e
out=$1 rows=$2
shift 2
/usr/bin/vips arrayjoin "$*" "$out/strip.v" --across 1
width=$(/usr/bin/vipsheader -f width "$out/strip.v")
height=$(/usr/bin/vipsheader -f height "$out/strip.v")
y=0 i=1
while [ "$y" -lt "$height" ]; do
    h=$rows
    [ $((y + h)) -gt "$height" ] && h=$((height - y))
    /usr/bin/vips crop "$out/strip.v" "$(printf '%s/page-%03d.png' "$out" "$i")[filter=all]" 0 "$y" "$width" "$h"
    y=$((y + h)) i=$((i + 1))
done
rm -f "$out/strip.v"
VIPS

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

# make_chapters DIR: in DIR/FxP, CHAPTERS folders ch01, ch02, ... of pages
# p1.png, p2.png, ... (numbered as a scanner numbers them: only natural order
# gets them right), each page an upright window of a screenshot scaled to 800x1280.
make_chapters() {
    folders=${CHAPTERS%x*} per=${CHAPTERS#*x}
    mkdir -p "$1/made" "$1/$CHAPTERS"
    i=1
    while [ "$i" -le "$per" ]; do
        page="$1/made/p$i.png"
        shot=$(shots 40 | sed -n "$(((i - 1) % 40 + 1))p")
        [ -f "$page" ] || "$CONVERT" "$shot" -crop "675x1080+$((i * 97 % 1245))+0" +repage -alpha off -resize '800x1280!' "PNG24:$page"
        i=$((i + 1))
    done
    f=1
    while [ "$f" -le "$folders" ]; do
        ch=$(printf '%s/%s/ch%02d' "$1" "$CHAPTERS" "$f")
        mkdir -p "$ch"
        i=1
        while [ "$i" -le "$per" ]; do
            [ -f "$ch/p$i.png" ] || cp "$1/made/p$i.png" "$ch/"
            i=$((i + 1))
        done
        f=$((f + 1))
    done
}

# The shell loops of the peers: a join per folder, then its pages.
cat > "$WORK/vips-chapters.sh" <<'VIPS'
#!/bin/sh
set -e
out=$1 src=$2
for ch in "$src"/ch*/; do
    name=$(basename "$ch")
    /usr/bin/vips arrayjoin "$(ls -v "$ch"p*.png | tr '\n' ' ')" "$out/$name.v" --across 1
    width=$(/usr/bin/vipsheader -f width "$out/$name.v")
    height=$(/usr/bin/vipsheader -f height "$out/$name.v")
    y=0 k=1
    while [ "$y" -lt "$height" ]; do
        rows=$((height - y))
        [ "$rows" -gt 5000 ] && rows=5000
        /usr/bin/vips crop "$out/$name.v" "$(printf '%s/%s-%03d.png' "$out" "$name" "$k")[filter=all]" 0 "$y" "$width" "$rows"
        y=$((y + rows)) k=$((k + 1))
    done
    rm -f "$out/$name.v"
done
VIPS
cat > "$WORK/magick-chapters.sh" <<'MAGICK'
#!/bin/sh
set -e
out=$1 src=$2
shift 2
for ch in "$src"/ch*/; do
    name=$(basename "$ch")
    # The appended image keeps the first page's canvas: +repage, or -crop cuts only that.
    # shellcheck disable=SC2046
    /usr/bin/convert "$@" $(ls -v "$ch"p*.png) -append +repage -crop 800x5000 +repage "PNG24:$out/$name-%03d.png"
done
MAGICK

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
    chapters) make_chapters "$WORK/$w" ;;
    jpeg | webp) make_images "$w" "$WORK/$w" "$n" ;;
    esac
done

inputs() {
    if [ "$1" = screenshots ] || [ "$1" = across ] || [ "$1" = pages ]; then shots "$2"; else ls "$WORK/$1"/"$1"-*.* | head -n "$2"; fi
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
    case "$m_work" in
    pages | chapters | jpeg | webp)
        rm -rf "$pages_out"
        mkdir -p "$pages_out"
        [ "$m_tool" = quorvel-strip ] || out="$pages_out/page.png" ;;
    esac
    # The peers write the input's format: 8-bit RGB for the labels, 16-bit for the
    # photos, a palette image where the colours allow, Adam7 for the interlaced.
    vips_opt="filter=all" magick_type="PNG32" interlace="" across="" down=1 append="-append" choose="" magick_bg="" magick_resize=""
    magick_crop="" magick_out="$out"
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
    # Pages cut at the same rows by every tool, in RGB as decoded. ImageMagick
    # crops within the first input's canvas unless it is reset, and a
    # percentage in its geometry counts for both sides: the width is given.
    jpeg | webp) choose="--pages 5000 --cut exact" magick_type="PNG24" magick_out="$pages_out/page-%03d.png"
                 magick_crop="+repage -crop $([ "$m_work" = jpeg ] && echo 800 || echo 1920)x5000 +repage" ;;
    esac
    # shellcheck disable=SC2046
    case "$m_tool" in
    quorvel-pages) set -- "$JOIN" --pages 5000 -o "$out" $(inputs "$m_work" "$m_n") ;;
    quorvel-pages-recompress) set -- "$JOIN" --pages 5000 --recompress -o "$out" $(inputs "$m_work" "$m_n") ;;
    libvips-pages) set -- /bin/sh "$WORK/vips-pages.sh" "$pages_out" 5000 $(inputs "$m_work" "$m_n") ;;
    quorvel-strip) set -- "$JOIN" -o "$out" $(inputs "$m_work" "$m_n") ;;
    quorvel-chapters) set -- "$JOIN" --each --pages 5000 -o "$pages_out/{}.png" "$WORK/chapters/$CHAPTERS"/ch*/ ;;
    libvips-chapters) set -- /bin/sh "$WORK/vips-chapters.sh" "$pages_out" "$WORK/chapters/$CHAPTERS" ;;
    imagemagick-chapters) set -- env MAGICK_CONFIGURE_PATH="$WORK" /bin/sh "$WORK/magick-chapters.sh" "$pages_out" \
                              "$WORK/chapters/$CHAPTERS" $MAGICK_LIMITS ;;
    imagemagick-pages) set -- env MAGICK_CONFIGURE_PATH="$WORK" "$CONVERT" $MAGICK_LIMITS $(inputs "$m_work" "$m_n") \
                           -append +repage -crop 1920x5000 +repage "PNG32:$pages_out/page-%03d.png" ;;
    quorvel-join) set -- "$JOIN" ${across:+-x} $choose -o "$out" $(inputs "$m_work" "$m_n") ;;
    quorvel-overlap) set -- "$JOIN" --overlap -o "$out" $(inputs "$m_work" "$m_n") ;;
    libvips) if [ "$m_work" = jpeg ] || [ "$m_work" = webp ]; then
                 set -- /bin/sh "$WORK/vips-pages.sh" "$pages_out" 5000 $(inputs "$m_work" "$m_n")
             elif [ "$m_work" = scaled ]; then
                 set -- /bin/sh "$WORK/vips-scaled.sh" "$out" "$WORK/out" $(inputs "$m_work" "$m_n")
             else
                 set -- /usr/bin/vips arrayjoin "$(inputs "$m_work" "$m_n" | tr '\n' ' ')" "$out[$vips_opt]" ${down:+--across 1}
             fi ;;
    imagemagick) set -- env MAGICK_CONFIGURE_PATH="$WORK" "$CONVERT" $MAGICK_LIMITS $(inputs "$m_work" "$m_n") $magick_bg $magick_resize "$append" \
                     $magick_crop ${interlace:+-interlace PNG} "$magick_type:$magick_out" ;;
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
    if { [ "$m_work" = pages ] || [ "$m_work" = chapters ] || [ "$m_work" = jpeg ] || [ "$m_work" = webp ]; } && [ "$m_tool" != quorvel-strip ]; then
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

# Decoders of JPEG and lossy WebP differ in their last bits: the pages of
# every tool must have the same sizes.
compare_page_sizes() {
    sizes=$(for tool in quorvel-join libvips imagemagick; do
        for f in "$WORK/out/$1-$tool-$2"/*.png; do
            printf '%sx%s ' "$(/usr/bin/vipsheader -f width "$f")" "$(/usr/bin/vipsheader -f height "$f")"
        done
        echo
    done | sort -u)
    if [ "$(printf '%s\n' "$sizes" | wc -l)" -ne 1 ]; then
        echo "bench: the pages of '$1' differ in size between tools:" >&2
        printf '%s\n' "$sizes" >&2
        status=1
    else
        echo "  every tool's pages: $sizes"
    fi
}

# The pages of every tool, one after the other, are the strip's rows.
compare_pages() {
    digests=$( (
        "$WORK/pngtool" digest-all "$WORK/out/pages-quorvel-strip-$1.png"
        for tool in quorvel-pages quorvel-pages-recompress libvips-pages imagemagick-pages; do
            "$WORK/pngtool" digest-all "$WORK/out/pages-$tool-$1"/*.png
        done
    ) | sort -u)
    if [ "$(printf '%s\n' "$digests" | wc -l)" -ne 1 ]; then
        echo "bench: the pages of $1 inputs differ from the strip:" >&2
        printf '%s\n' "$digests" >&2
        status=1
    else
        echo "  pages hold the strip's rows: $digests"
    fi
}

# Every tool's pages, chapter after chapter, hold the same rows.
compare_chapters() {
    digests=$(for tool in quorvel-chapters libvips-chapters imagemagick-chapters; do
        "$WORK/pngtool" digest-all "$WORK/out/chapters-$tool-$1"/*.png
    done | sort -u)
    if [ "$(printf '%s\n' "$digests" | wc -l)" -ne 1 ]; then
        echo "bench: the chapters' pages of the tools differ:" >&2
        printf '%s\n' "$digests" >&2
        status=1
    else
        echo "  every tool's pages hold the same rows: $digests"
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
                for tool in quorvel-pages quorvel-pages-recompress quorvel-strip libvips-pages imagemagick-pages; do
                    run "$w" "$tool" "$n" "$r"
                done
                r=$((r + 1))
                continue
            fi
            if [ "$w" = chapters ]; then
                for tool in quorvel-chapters libvips-chapters imagemagick-chapters; do run "$w" "$tool" "$n" "$r"; done
                r=$((r + 1))
                continue
            fi
            tools="quorvel-join $PEERS"
            [ "$w" = overlap ] && tools="quorvel-join quorvel-overlap"
            { [ "$w" = jpeg ] || [ "$w" = webp ]; } && tools="quorvel-join libvips imagemagick"
            for tool in $tools; do run "$w" "$tool" "$n" "$r"; done
            if [ "$w" = screenshots ] && [ "$n" -eq "$MAIN" ]; then
                for tool in libpng quorvel-recompress inflate-floor; do run "$w" "$tool" "$n" "$r"; done
            fi
            r=$((r + 1))
        done
        case "$w" in
        overlap) compare_overlap "$n" ;;
        pages) compare_pages "$n" ;;
        chapters) compare_chapters "$n" ;;
        jpeg | webp) compare_page_sizes "$w" "$n" ;;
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
