#!/bin/sh
# Sets everything up, builds the window and quorvel-join, and opens the window.
set -eu
cd "$(dirname "$0")/.."

# Only the two programs: the tests and fuzzers are for ./scripts/test.sh.
./scripts/build.sh quorvel quorvel-join

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Quorvel is built (build/quorvel), but there is no display to open its window on." >&2
    echo "Run this command again from a desktop session, or over 'ssh -X'." >&2
    echo "The command-line joiner needs no display: build/quorvel-join --help" >&2
    exit 1
fi
exec ./build/quorvel
