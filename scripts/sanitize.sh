#!/bin/sh
# Builds Quorvel and every test with AddressSanitizer and UndefinedBehaviorSanitizer
# (in build-asan) and runs the whole test suite. Leaks are fatal except in the
# window tests, where GTK and wxWidgets keep memory for the life of the process.
# Needs no display: the window tests get a virtual one when none is set.
set -eu
cd "$(dirname "$0")/.."

./scripts/setup.sh

jobs=${QUORVEL_JOBS:-$(nproc 2>/dev/null || echo 2)}
build=build-asan
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=ON -DQUORVEL_TESTS=ON
# Test discovery runs the test programs at build time; leaks are judged later.
ASAN_OPTIONS=detect_leaks=0 cmake --build "$build" -j "$jobs"

common="abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# The window tests need a display: a virtual one when none is set.
with_display() {
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
        "$@"
    else
        xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
    fi
}

status=0
export ASAN_OPTIONS="$common:detect_leaks=1"
ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE gui || status=1
export ASAN_OPTIONS="$common:detect_leaks=0"
with_display ctest --test-dir "$build" --output-on-failure -j "$jobs" -L gui || status=1

if [ "$status" -ne 0 ]; then
    echo "sanitize: some tests failed under the sanitizers (see above)" >&2
fi
exit "$status"
