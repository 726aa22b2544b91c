#!/bin/sh
# The capture overlay beside Flameshot (Debian package flameshot) on one
# private Xvfb screen per size, 1920x1080 and 3840x2160: CPU per pointer
# move of the same xdotool sweeps (hovering with the magnifier, adjusting
# the selection) and the time from the request to the overlay's first paint
# on screen (Flameshot: from `flameshot gui`, its daemon already running).
# Ours and Flameshot alternate, ROUNDS times; each ratio (ours over
# Flameshot's) is the median of the rounds' ratios.
# Usage: bench/capture/run_overlay_bench.sh [build directory] [rounds]   (build, 3)
set -eu
build=$(cd "${1:-build}" && pwd)
rounds=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
command -v flameshot >/dev/null 2>&1 || { echo "flameshot not installed (scripts/setup.sh --bench)"; exit 1; }

for size in 1920x1080 3840x2160; do
    case $size in 1920x1080) tag=1080p ;; *) tag=4k ;; esac
    echo "== $size"
    xvfb-run -a -s "-screen 0 ${size}x24" env QT_QPA_PLATFORM=xcb \
        BENCH="$build/bench/capture/bench_capture_overlay" ROUNDS="$rounds" TAG="$tag" \
        sh "$here/overlay_session.sh" 2>/dev/null
done
