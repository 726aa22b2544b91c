#!/bin/sh
# The capture overlay's cost per pointer move at 1920x1080 and 3840x2160,
# beside Flameshot (Debian package flameshot) doing the same xdotool sweeps
# over its own capture overlay, each on a private Xvfb screen.
# Usage: bench/capture/run_overlay_bench.sh [build directory]   (default: build)
set -eu
build=$(cd "${1:-build}" && pwd)
bench="$build/bench/capture/bench_capture_overlay"
here=$(cd "$(dirname "$0")" && pwd)

for size in 1920x1080 3840x2160; do
    echo "== $size"
    xvfb-run -a -s "-screen 0 ${size}x24" env QT_QPA_PLATFORM=xcb "$bench" 2>/dev/null
    if command -v flameshot >/dev/null 2>&1; then
        xvfb-run -a -s "-screen 0 ${size}x24" env QT_QPA_PLATFORM=xcb BENCH="$bench" \
            sh "$here/flameshot_sweep.sh" 2>/dev/null
    else
        echo "  flameshot not installed (apt-get install flameshot): ours only"
    fi
done
