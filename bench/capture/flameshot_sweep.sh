#!/bin/sh
# Runs inside an X session (see run_overlay_bench.sh): Flameshot's capture
# overlay swept by the same xdotool commands as ours, its CPU time read
# from /proc (all its threads, nanoseconds).
set -eu

cpu_ns() {
    total=0
    for task in /proc/"$1"/task/*; do
        total=$((total + $(cut -d' ' -f1 "$task/schedstat")))
    done
    echo "$total"
}

measure() { # pid sweep-file name
    before=$(cpu_ns "$1")
    xdotool - < "$2"
    sleep 0.3
    after=$(cpu_ns "$1")
    awk -v name="$3" -v ns=$((after - before)) \
        'BEGIN { printf "  flameshot %-7s CPU %7.1f ms for 1000 moves sent: %.3f ms per move\n", name, ns / 1e6, ns / 1e9 }'
}

if [ "${1:-}" = inside-session ]; then
    work=$2
    flameshot gui >/dev/null 2>&1 &
    pid=$!
    for i in $(seq 50); do
        xwininfo -root -tree 2>/dev/null | grep -q '"flameshot": ("flameshot"' && break
        sleep 0.1
    done
    sleep 1
    measure "$pid" "$work/hover.xdo" hover
    xdotool - < "$work/select.xdo"
    sleep 0.3
    measure "$pid" "$work/adjust.xdo" adjust
    kill "$pid"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/flameshot"
cat > "$work/flameshot/flameshot.ini" <<'EOF'
[General]
showHelp=false
showStartupLaunchMessage=false
showDesktopNotification=false
disabledTrayIcon=true
showSidePanelButton=false
showMagnifier=true
EOF
for kind in hover select adjust; do
    "$BENCH" --sweep "$kind" > "$work/$kind.xdo"
done
XDG_CONFIG_HOME="$work" dbus-run-session -- sh "$0" inside-session "$work"
