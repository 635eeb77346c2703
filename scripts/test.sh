#!/bin/sh
# Sets everything up, builds Quorvel and runs every test: the window tests under
# Xvfb, then the whole suite again under sanitizers, then a bounded fuzzing run.
set -eu
cd "$(dirname "$0")/.."

./scripts/build.sh

jobs=$(nproc 2>/dev/null || echo 2)
# One X server for the whole run; every window test talks to it.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build --output-on-failure -j "$jobs"

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/),
# then two minutes of fuzzing the join (build-fuzz/).
./scripts/sanitize.sh
./scripts/fuzz.sh 120
