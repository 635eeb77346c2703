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

# ThreadSanitizer on the engine, the encoder and the command line (in
# build-tsan, no window): the decoding workers, the encoder's threads and the
# joining thread meet there. Address randomisation is switched off for the
# runs, since ThreadSanitizer needs its fixed memory layout.
tsan=build-tsan
cmake -S . -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_GUI=OFF -DBUILD_TESTING=ON \
    -DCMAKE_C_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
norandom=""
if setarch "$(uname -m)" -R true 2>/dev/null; then
    norandom="setarch $(uname -m) -R"
fi
$norandom cmake --build "$tsan" -j "$jobs" --target quorvel_join_tests encoder_tests cli_tests quorvel-join
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
for tests in quorvel_join_tests encoder_tests cli_tests; do
    $norandom "$tsan/$tests"
done
