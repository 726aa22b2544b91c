#!/bin/sh
# A desktop for one command, as on a counter PC: a private Xvfb screen,
# split into RandR monitors and run by a window manager when asked. Ends
# what it started and exits with the command's status.
#
# Usage: desktop-session.sh [--size WxH[xDEPTH]] [--wm openbox|xfwm4|mutter]
#                           [--monitor 'NAME WxH+X+Y'] ... -- command [arguments]
#   --size     the X screen; 1920x1080x24 unless given.
#   --monitor  a RandR monitor (xrandr --setmonitor); a leading * in NAME
#              makes it the primary one. The first takes the screen's output.
#   --wm       the window manager of a common desktop, with the settings
#              Debian ships (none of the account's own): openbox (LXDE,
#              LXQt), xfwm4 (Xfce, compositor off) or mutter (GNOME, as an
#              X11 window manager). xfwm4 and mutter talk to a session bus
#              of their own (xfwm4 reads its settings through xfconfd
#              there); the command does not see that bus.
# The command runs with DISPLAY, XAUTHORITY (the server's key, readable
# by the caller only) and QT_QPA_PLATFORM=xcb set, and on a private session
# bus (DBUS_SESSION_BUS_ADDRESS) that activates no service: nothing of the
# machine's or the caller's desktop answers there (session-bus.sh).
set -eu
size=1920x1080x24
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
case $size in
    *x*x*) ;;
    *x*) size=${size}x24 ;;
    *) echo "desktop-session: bad size $size" >&2; exit 2 ;;
esac
case $wm in
    ""|openbox|xfwm4|mutter) ;;
    *) echo "desktop-session: unknown window manager $wm" >&2; exit 2 ;;
esac

here=$(dirname "$(readlink -f "$0")")
dir=$(mktemp -d)
xvfb=""
manager=""
bus=""
wmbus=""
finish() {
    [ -z "$manager" ] || kill "$manager" 2>/dev/null || true
    [ -z "$manager" ] || wait "$manager" 2>/dev/null || true
    [ -z "$wmbus" ] || kill "$wmbus" 2>/dev/null || true
    [ -z "$bus" ] || kill "$bus" 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    [ -z "$wmbus" ] || wait "$wmbus" 2>/dev/null || true
    [ -z "$bus" ] || wait "$bus" 2>/dev/null || true
    [ -z "$xvfb" ] || wait "$xvfb" 2>/dev/null || true
    rm -rf "$dir"
}
trap finish EXIT
trap 'exit 143' INT TERM

# Only holders of the key get in, not every account on the machine. The
# server takes the keys of its file whatever display they name; the
# display is known once it runs.
cookie=$(mcookie)
: >"$dir/server.auth"
xauth -q -f "$dir/server.auth" add :0 . "$cookie"
# -displayfd: a free display, even with other servers starting alongside.
# -noreset: the monitors belong to the server, which would drop them when
# its last client leaves.
Xvfb -displayfd 3 -auth "$dir/server.auth" -screen 0 "$size" -nolisten tcp -noreset \
    3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || { echo "desktop-session: Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
DISPLAY=:$(cat "$dir/display")
XAUTHORITY=$dir/Xauthority
export DISPLAY XAUTHORITY
: >"$XAUTHORITY"
xauth -q add "$DISPLAY" . "$cookie"

# A session bus of its own; a test that needs a service provides it there.
dbus-daemon --config-file="$(sh "$here/session-bus.sh" "$dir/bus")" --nofork --print-address=3 \
    3>"$dir/bus-address" >"$dir/bus.log" 2>&1 &
bus=$!
for _ in $(seq 100); do [ -s "$dir/bus-address" ] && break; sleep 0.05; done
[ -s "$dir/bus-address" ] || { echo "desktop-session: no session bus" >&2; cat "$dir/bus.log" >&2; exit 1; }
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$dir/bus-address")
export DBUS_SESSION_BUS_ADDRESS

output=screen
printf '%s' "$monitors" | while read -r name geometry; do
    [ -n "$name" ] || continue
    case $geometry in
        [0-9]*x[0-9]*+[0-9]*+[0-9]*) ;;
        *) echo "desktop-session: bad monitor $name $geometry" >&2; exit 2 ;;
    esac
    # WxH+X+Y with sizes in millimetres at 96 dpi: W/mmW x H/mmH + X + Y.
    w=${geometry%%x*}; rest=${geometry#*x}; h=${rest%%+*}; at=${rest#*+}
    xrandr --setmonitor "$name" "$w/$((w * 254 / 960))x$h/$((h * 254 / 960))+$at" "$output" \
        >>"$dir/xrandr.log" 2>&1 \
        || { echo "desktop-session: no monitor $name $geometry" >&2; cat "$dir/xrandr.log" >&2; exit 1; }
    output=none
done

if [ -n "$wm" ]; then
    # The manager's settings, caches and logs stay in the session's directory.
    mkdir "$dir/config" "$dir/cache" "$dir/data" "$dir/runtime"
    chmod 700 "$dir/runtime"
    case $wm in
        openbox)
            XDG_CACHE_HOME=$dir/cache openbox --sm-disable --config-file /etc/xdg/openbox/rc.xml \
                >"$dir/wm.log" 2>&1 &
            manager=$!
            ;;
        xfwm4|mutter)
            # A bus of the manager's own, where xfconfd is started on demand.
            dbus-daemon --session --nofork --print-address=3 3>"$dir/wm-bus" >"$dir/wm-bus.log" 2>&1 &
            wmbus=$!
            for _ in $(seq 100); do [ -s "$dir/wm-bus" ] && break; sleep 0.1; done
            [ -s "$dir/wm-bus" ] || { echo "desktop-session: no bus for $wm" >&2; cat "$dir/wm-bus.log" >&2; exit 1; }
            if [ "$wm" = xfwm4 ]; then
                command="xfwm4 --compositor=off --sm-client-disable"
            else
                command="mutter --x11 --replace --sm-disable"
            fi
            # shellcheck disable=SC2086 # the words of the command above
            env DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$dir/wm-bus")" XDG_CONFIG_HOME="$dir/config" \
                XDG_CACHE_HOME="$dir/cache" XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/runtime" \
                GSETTINGS_BACKEND=memory SESSION_MANAGER= $command >"$dir/wm.log" 2>&1 &
            manager=$!
            ;;
    esac
    # Managing the screen once its check window stands on the root window.
    tries=0
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
        if ! kill -0 "$manager" 2>/dev/null || [ "$tries" -ge 400 ]; then
            echo "desktop-session: $wm did not take the screen" >&2
            cat "$dir/wm.log" >&2
            exit 1
        fi
        tries=$((tries + 1))
        sleep 0.05
    done
    # The check window comes early: openbox can still lose a window mapped
    # during the rest of its start-up. Ready once a probe window is framed
    # (it carries WM_STATE); a probe not framed soon is made again.
    ready=""
    for _ in $(seq 20); do
        xmessage -name tellarion-wm-probe -geometry 1x1+0+0 probe >/dev/null 2>&1 &
        probe=$!
        for _ in $(seq 20); do
            id=$(xdotool search --classname tellarion-wm-probe 2>/dev/null | head -n 1)
            if [ -n "$id" ] && xprop -id "$id" WM_STATE 2>/dev/null | grep -q 'window state'; then
                ready=yes
                break
            fi
            sleep 0.05
        done
        kill "$probe" 2>/dev/null || true
        wait "$probe" 2>/dev/null || true
        [ -z "$ready" ] || break
    done
    [ -n "$ready" ] || { echo "desktop-session: $wm frames no window" >&2; cat "$dir/wm.log" >&2; exit 1; }
    # Gone from the manager's lists before the command's first window.
    for _ in $(seq 100); do
        xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q 'window id # 0x' || break
        sleep 0.05
    done
fi

status=0
QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"
