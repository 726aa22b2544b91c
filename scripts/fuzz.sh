#!/bin/sh
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer +
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for FUZZ_SECONDS
# (default 30) from its seed corpus in tests/fuzz/corpus/<target>/, after
# running every seed once as it is. A crash,
# a sanitizer report or an input that takes longer than FUZZ_SLOW_SECONDS
# (default 5) fails the run; the input that does it is kept under
# build-fuzz/artifacts/<target>/ and its path printed. Reproduce with
#   build-fuzz/fuzz/<target> <that file>
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}
seconds=${FUZZ_SECONDS:-30}
slow=${FUZZ_SLOW_SECONDS:-5}
max_len=${FUZZ_MAX_LEN:-16384}
targets="fuzz_channel_stream fuzz_json fuzz_answers fuzz_ini fuzz_annotation_text"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTELLARION_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$jobs"

failed=""
for target in $targets; do
    seeds="$root/tests/fuzz/corpus/$target"
    # New inputs go to a corpus of the build's own; the committed seeds stay as they are.
    found="$root/build-fuzz/corpus/$target"
    artifacts="$root/build-fuzz/artifacts/$target"
    log="$root/build-fuzz/$target.log"
    rm -rf "$artifacts"
    mkdir -p "$found" "$artifacts"
    echo "== fuzz $target, ${seconds} s"
    # Every seed whole first, each fault among them; then new inputs, kept
    # short enough for many runs a second.
    if UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "$root/build-fuzz/fuzz/$target" -timeout="$slow" -rss_limit_mb=2048 -artifact_prefix="$artifacts/" \
           "$seeds"/* >"$log" 2>&1 \
       && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "$root/build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout="$slow" -rss_limit_mb=2048 \
           -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$artifacts/" "$found" "$seeds" >>"$log" 2>&1
    then
        grep -E '^stat::number_of_executed_units' "$log" || true
    else
        tail -n 40 "$log" >&2
        for input in "$artifacts"/*; do
            [ -e "$input" ] && echo "fuzz: $target failed; reproducing input: $input" >&2
        done
        failed="$failed $target"
    fi
done
[ -z "$failed" ] || { echo "fuzz: failed:$failed (logs in build-fuzz/)" >&2; exit 1; }
