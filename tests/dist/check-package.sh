#!/bin/sh
# Builds the Debian package from a finished build as a packager would
# (cpack -G DEB), then checks that it holds what a desktop install needs, all
# under /usr, that its dependencies were derived from the linked libraries,
# and, where lintian is installed, that lintian finds no error in it.
# Usage: check-package.sh CPACK BUILD_DIR WORK_DIR
set -eu
cpack=$1 build=$2 work=$3

rm -rf "$work"
mkdir -p "$work"
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "cpack failed"
    exit 1
fi
set -- "$work"/quorvel_*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "no single quorvel_*.deb in $work"
    exit 1
fi
deb=$1
dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's#^\./#/#' >"$work/files"

status=0
for f in \
    /usr/bin/quorvel \
    /usr/bin/quorvel-join \
    /usr/share/applications/org.example.quorvel.Quorvel.desktop \
    /usr/share/metainfo/org.example.quorvel.Quorvel.metainfo.xml \
    /usr/share/icons/hicolor/scalable/apps/quorvel.svg \
    /usr/share/icons/hicolor/16x16/apps/quorvel.png \
    /usr/share/icons/hicolor/24x24/apps/quorvel.png \
    /usr/share/icons/hicolor/32x32/apps/quorvel.png \
    /usr/share/icons/hicolor/48x48/apps/quorvel.png \
    /usr/share/icons/hicolor/64x64/apps/quorvel.png \
    /usr/share/icons/hicolor/128x128/apps/quorvel.png \
    /usr/share/icons/hicolor/256x256/apps/quorvel.png \
    /usr/share/man/man1/quorvel.1.gz \
    /usr/share/man/man1/quorvel-join.1.gz \
    /usr/share/locale/de/LC_MESSAGES/quorvel.mo \
    /usr/share/doc/quorvel/LICENSE \
    /usr/share/doc/quorvel/copyright \
    /usr/share/doc/quorvel/changelog.gz \
    /usr/share/bash-completion/completions/quorvel-join; do
    if ! grep -qxF "$f" "$work/files"; then
        echo "missing from the package: $f"
        status=1
    fi
done
if grep -v '^/usr/' "$work/files" | grep -qvx '/'; then
    echo "outside /usr:"
    grep -v '^/usr/' "$work/files" | grep -vx '/'
    status=1
fi

depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libstdc++6 libpng16-16 libjpeg62-turbo libwebp7 libwxgtk3.2; do
    case ", $depends" in
    *", $library"*) ;;
    *)
        echo "Depends lacks $library: $depends"
        status=1
        ;;
    esac
done

if command -v lintian >/dev/null 2>&1; then
    # lintian warns on stderr when run as root; its findings go to stdout.
    if ! lintian --fail-on error "$deb" >"$work/lintian.log" 2>"$work/lintian.err"; then
        echo "lintian:"
        cat "$work/lintian.log" "$work/lintian.err"
        status=1
    fi
fi

if [ $status -eq 0 ]; then
    echo "$(basename "$deb"): $(grep -vc '/$' "$work/files") files; Depends: $depends"
fi
exit $status
