#!/bin/sh
# Extracts the window's translatable strings (marked with _()) into the
# catalogue template po/quorvel.pot, and merges them into every translation
# named in po/LINGUAS, which then wants its new strings translated.
# With an argument, writes the template there instead and merges nothing
# (the tests use that to check that the catalogues cover the sources).
# Needs xgettext and msgmerge (gettext).
set -eu
cd "$(dirname "$0")/.."

out=${1:-po/quorvel.pot}
# shellcheck disable=SC2046
xgettext --from-code=UTF-8 --language=C++ --keyword=_ --keyword=wxPLURAL:1,2 --keyword=wxTRANSLATE \
    --package-name=Quorvel --package-version="$(sed -n 's/^project(Quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" \
    --copyright-holder="The Quorvel developers" --msgid-bugs-address="https://quorvel.example.org/" \
    --add-comments=TRANSLATORS: --add-location=file --sort-by-file --output="$out" \
    $(find app ui -name '*.cpp' | LC_ALL=C sort)

if [ $# -eq 0 ]; then
    for lang in $(grep -v '^#' po/LINGUAS); do
        msgmerge --quiet --update --backup=none "po/$lang.po" "$out"
    done
fi
