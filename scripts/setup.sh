#!/bin/sh
# Installs the Debian packages Quorvel needs to build, run and test.
# Safe to run again: only missing packages are installed.
set -eu

PACKAGES="
cmake
g++
make
pkg-config
libwxgtk3.2-dev
libgtk-3-dev
libpng-dev
zlib1g-dev
libdeflate-dev
libjpeg62-turbo-dev
libwebp-dev
liblodepng-dev
libgtest-dev
xvfb
xauth
xdotool
libx11-dev
x11-utils
imagemagick
libvips-tools
graphicsmagick
time
python3
python3-matplotlib
clang
libclang-rt-14-dev
gettext
locales
appstream
desktop-file-utils
mandoc
bash-completion
dpkg-dev
lintian
file
librsvg2-bin
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        SUDO=sudo
    else
        echo "setup: missing packages:$missing" >&2
        echo "setup: run this script as root (or install sudo) to install them" >&2
        exit 1
    fi
else
    SUDO=
fi

echo "setup: installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
