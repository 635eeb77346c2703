#!/bin/sh
# Builds Quorvel and every test with AddressSanitizer and UndefinedBehaviorSanitizer
# (in build-asan) and runs the whole test suite with leak detection on.
# Needs no display: the window tests get a virtual one (Xvfb) when none is set.
set -eu
cd "$(dirname "$0")/.."

./scripts/setup.sh

jobs=${QUORVEL_JOBS:-$(nproc 2>/dev/null || echo 2)}
build=build-asan
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=ON -DBUILD_TESTING=ON
# Test discovery runs the test programs at build time; leaks are judged later.
ASAN_OPTIONS=detect_leaks=0 cmake --build "$build" -j "$jobs"

# wxDynamicCast static_casts before it checks the class, which UBSan's vptr
# check reports as a bad downcast: casts to wxWidgets classes are let through.
printf '%s\n' 'vptr_check:wx*' > "$build/ubsan.supp"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$(pwd)/$build/ubsan.supp"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
else
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$build" --output-on-failure -j "$jobs"
fi
