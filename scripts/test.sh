#!/bin/sh
# Sets everything up, builds, and runs the whole test suite under CTest:
# first the core in an AddressSanitizer + UndefinedBehaviorSanitizer build,
# then the fuzz targets for a fixed time each (scripts/fuzz.sh), then every
# test of the project. Exits non-zero when anything fails.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}   # JOBS: share the machine with other builds

"$root/scripts/setup.sh"

echo "== core under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DTELLARION_CORE_ONLY=ON -DTELLARION_SANITIZE=ON \
      -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$jobs"
sanitized=0
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure || sanitized=$?

echo "== fuzz targets (libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)"
fuzzed=0
JOBS="$jobs" "$root/scripts/fuzz.sh" || fuzzed=$?

echo "== whole suite"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$jobs"

# A private sound server, so that the call sound is really played and recorded.
. "$root/scripts/sound-server.sh"
start_sound_server "$root/build/pulse"
trap stop_sound_server EXIT

suite=0
ctest --test-dir build --output-on-failure -j"$jobs" || suite=$?
[ "$sanitized" -eq 0 ] || echo "test: the sanitizer run of the core failed" >&2
[ "$fuzzed" -eq 0 ] || echo "test: the fuzz run failed" >&2
[ "$sanitized" -eq 0 ] && [ "$fuzzed" -eq 0 ] && [ "$suite" -eq 0 ]
