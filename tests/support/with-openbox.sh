#!/bin/sh
# Runs a command on the X server of $DISPLAY under a real window manager, as
# on a counter PC's desktop: openbox with the configuration Debian ships (not
# the account's own), started before the command and stopped after it.
# Exits with the command's status.
#
#   xvfb-run -a -s "-screen 0 1920x1080x24" sh with-openbox.sh COMMAND [ARG ...]
set -u

[ -n "${DISPLAY:-}" ] || { echo "with-openbox: no DISPLAY" >&2; exit 1; }
cache=$(mktemp -d) # openbox keeps its log there; none of the account's own
XDG_CACHE_HOME=$cache openbox --sm-disable --config-file /etc/xdg/openbox/rc.xml \
    >"$cache/output" 2>&1 &
wm=$!
stop_wm() {
    kill "$wm" 2>/dev/null
    wait "$wm" 2>/dev/null
    rm -rf "$cache"
}
trap stop_wm EXIT
trap 'exit 143' TERM INT

# Managing the screen once its check window stands on the root window.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    if ! kill -0 "$wm" 2>/dev/null || [ "$tries" -ge 200 ]; then
        echo "with-openbox: openbox did not take the screen" >&2
        cat "$cache/output" >&2
        exit 1
    fi
    tries=$((tries + 1))
    sleep 0.05
done

"$@"
status=$?
exit "$status"
