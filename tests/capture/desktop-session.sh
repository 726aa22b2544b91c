#!/bin/sh
# A desktop for one command: a private Xvfb screen, split into RandR
# monitors and run by a window manager when asked. Ends what it started.
#
# Usage: desktop-session.sh [--size WxH] [--wm openbox]
#                           [--monitor 'NAME WxH+X+Y'] ... -- command [arguments]
#   --monitor  a RandR monitor (xrandr --setmonitor); a leading * in NAME
#              makes it the primary one. The first takes the screen's output.
# The command runs with DISPLAY set and QT_QPA_PLATFORM=xcb; the script
# exits with its status.
set -eu
size=1920x1080
wm=""
monitors=""
while [ $# -gt 0 ]; do
    case $1 in
        --size) size=$2; shift 2 ;;
        --wm) wm=$2; shift 2 ;;
        --monitor) monitors="$monitors$2
"; shift 2 ;;
        --) shift; break ;;
        *) echo "desktop-session: unknown option $1" >&2; exit 2 ;;
    esac
done
[ $# -gt 0 ] || { echo "desktop-session: no command" >&2; exit 2; }

dir=$(mktemp -d)
xvfb=""
manager=""
finish() {
    [ -z "$manager" ] || kill "$manager" 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    [ -z "$manager" ] || wait "$manager" 2>/dev/null || true
    [ -z "$xvfb" ] || wait "$xvfb" 2>/dev/null || true
    rm -rf "$dir"
}
trap finish EXIT
trap 'exit 143' INT TERM

# -noreset: the monitors belong to the server, which would drop them when
# its last client leaves.
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || { echo "desktop-session: Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
DISPLAY=:$(cat "$dir/display")
export DISPLAY

output=screen
printf '%s' "$monitors" | while read -r name geometry; do
    [ -n "$name" ] || continue
    # WxH+X+Y with sizes in millimetres at 96 dpi: W/mmW x H/mmH + X + Y.
    w=${geometry%%x*}; rest=${geometry#*x}; h=${rest%%+*}; at=${rest#*+}
    xrandr --setmonitor "$name" "$w/$((w * 254 / 960))x$h/$((h * 254 / 960))+$at" "$output" >>"$dir/xrandr.log"
    output=none
done

if [ "$wm" = openbox ]; then
    openbox --sm-disable >"$dir/openbox.log" 2>&1 &
    manager=$!
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.1
    done
    xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' \
        || { echo "desktop-session: openbox did not start" >&2; cat "$dir/openbox.log" >&2; exit 1; }
elif [ -n "$wm" ]; then
    echo "desktop-session: unknown window manager $wm" >&2
    exit 2
fi

status=0
QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"
