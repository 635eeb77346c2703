#!/bin/sh
# Renders the application icon from its drawings: resources/icons/quorvel.svg
# (installed as the scalable icon) at 24 to 256 pixels, and the pixel-grid
# drawing quorvel-small.svg at 16, where the big one blurs. Writes
# resources/icons/quorvel-SIZE.png (32-bit RGBA) and the Windows .ico (16, 32
# and 48). Needs rsvg-convert (librsvg2-bin) and ImageMagick.
set -eu
cd "$(dirname "$0")/.."
icons=resources/icons

render() {
    size=$1 drawing=$2
    rsvg-convert -w "$size" -h "$size" "$icons/$drawing" -o "$icons/quorvel-$size.png.tmp"
    # The same pixel format at every size, and no time stamps to change on every run.
    convert "$icons/quorvel-$size.png.tmp" -define png:color-type=6 -define png:bit-depth=8 \
        -strip "PNG32:$icons/quorvel-$size.png"
    rm -f "$icons/quorvel-$size.png.tmp"
}

render 16 quorvel-small.svg
for size in 24 32 48 64 128 256; do
    render "$size" quorvel.svg
done

convert "$icons/quorvel-16.png" "$icons/quorvel-32.png" "$icons/quorvel-48.png" -strip resources/quorvel.ico
