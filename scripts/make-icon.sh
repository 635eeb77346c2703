#!/bin/sh
# Draws the application icon "QUORVEL": the word in blue with a drop shadow on a
# transparent background, at 16, 32 and 48 pixels (32-bit RGBA), plus the
# Windows .ico that holds all three. Needs ImageMagick.
set -eu
cd "$(dirname "$0")/.."
out=resources/icons
mkdir -p "$out"
font=DejaVu-Sans-Condensed-Bold

# The word is lettered large, its shadow offset down-right, then scaled to fit
# the icon with a one-pixel margin, so that nothing is clipped at any size.
# size text shadow-offset-at-large-size
draw() {
    size=$1 text=$2 off=$3
    convert -background none -font "$font" -pointsize 96 \
        \( -fill 'rgba(0,0,0,0.6)' "label:$text" -repage "+${off}+${off}" \) \
        \( -fill '#1448d0' "label:$text" -repage +0+0 \) \
        -layers merge +repage -trim +repage \
        -resize "$((size - 2))x$((size - 2))" -gravity center -extent "${size}x${size}" \
        -define png:color-type=6 -define png:bit-depth=8 \
        -strip "PNG32:$out/quorvel-$size.png"
}

# Seven letters cannot be read at 16 pixels: that size shows the initial.
draw 16 Q 6
draw 32 Quorvel 14
draw 48 Quorvel 10

convert "$out/quorvel-16.png" "$out/quorvel-32.png" "$out/quorvel-48.png" -strip resources/quorvel.ico
