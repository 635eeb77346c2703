#!/bin/sh
# Installs what is missing and builds Quorvel in build/: everything, or only
# the targets named (./scripts/build.sh quorvel quorvel-join).
set -eu
cd "$(dirname "$0")/.."

./scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ $# -eq 0 ]; then
    cmake --build build -j "$jobs"
else
    for target in "$@"; do
        set -- "$@" --target "$target"
        shift
    done
    cmake --build build -j "$jobs" "$@"
fi
