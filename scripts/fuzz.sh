#!/bin/sh
# Fuzzes the join: builds the libFuzzer target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (in build-fuzz), makes the seed corpus there, and
# runs the fuzzer for a bounded time. Fails on any crash, leak or broken join.
# Usage: scripts/fuzz.sh [SECONDS]   (default 120)
set -eu
cd "$(dirname "$0")/.."

seconds=${1:-120}
case "$seconds" in
    ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;;
esac

./scripts/setup.sh

jobs=${QUORVEL_JOBS:-$(nproc 2>/dev/null || echo 2)}
build=build-fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQUORVEL_FUZZ=ON -DQUORVEL_GUI=OFF -DBUILD_TESTING=ON
cmake --build "$build" -j "$jobs" --target quorvel_fuzz_join quorvel_fuzz_seeds

seeds="$build/fuzz-seeds"
corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus" "$artifacts"
"$build/quorvel_fuzz_seeds" "$seeds"

# Every run replaces a file atomically, with an fsync: a memory-backed
# folder keeps that from dominating the run. A crash skips the fuzzer's own
# clean-up, so its files live in a folder of their own, removed here.
base=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    base=/dev/shm
fi
work=$(mktemp -d "$base/quorvel-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
# A few damaged bytes can ask for a huge buffer (an image's rows, or a text
# chunk that libpng allocates and clears before reading it). Such allocations
# fail here as they would on a smaller machine, and the join must then end
# cleanly; allowing them would only make the run slow.
export ASAN_OPTIONS="allocator_may_return_null=1:max_allocation_size_mb=1024:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "fuzz: running for $seconds s (corpus in $corpus)"
if ! "$build/quorvel_fuzz_join" -max_total_time="$seconds" -max_len=8192 -timeout=60 \
    -rss_limit_mb=3072 -malloc_limit_mb=2048 -print_final_stats=1 -dict=tests/fuzz/png.dict \
    -artifact_prefix="$artifacts/" "$corpus" "$seeds"; then
    echo "fuzz: the fuzzer found a failing input; it is in $artifacts/." >&2
    echo "fuzz: reproduce it with: $build/quorvel_fuzz_join FILE" >&2
    echo "fuzz: once fixed, add it to tests/fuzz/regressions/ so that the tests replay it." >&2
    exit 1
fi
