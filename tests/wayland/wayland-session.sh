#!/bin/sh
# Runs a command in a private native Wayland desktop: headless sway, a private
# D-Bus session in which the desktop portal (xdg-desktop-portal with its wlr
# and gtk backends, and the stores it asks) is activated on demand, and no
# other service of the machine's, and pipewire, which the wlr backend needs.
# The command's exit status is the script's.
#
#   wayland-session.sh [--stage DIR=SRC ...] -- COMMAND [ARG ...]
#
# Everything the command reads is first copied into a stage directory: each
# --stage copies SRC (a file, or a directory's contents with SRC/.) into DIR
# under the stage; a COMMAND found in the stage runs from there. The command
# sees TELLARION_STAGE_DIR, and TELLARION_BINARY_DIR and TELLARION_SOURCE_DIR
# pointing at the stage, laid out as the build and source trees are.
#
# Run as root (as the suite is), the desktop belongs to an unprivileged account
# (sway refuses root; $TELLARION_WAYLAND_ACCOUNT, by default nobody) that owns
# the stage, in a network namespace of its own where the account may listen on
# port 80 (the program's fixed ports meet no other test), with a private /tmp
# (the wlr portal always writes its picture to /tmp/out.png). Run as another
# user, it runs as that user, without those namespaces (port 80 is then out
# of reach).
set -eu

if [ "${1:-}" = --inside ]; then
    # The account's part, inside dbus-run-session.
    stage=$2
    shift 2
    cd "$stage"
    # The account's own places, whatever the caller's were.
    export XDG_RUNTIME_DIR="$stage/run" HOME="$stage/home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_STATE_HOME="$HOME/.local/state" XDG_DATA_HOME="$HOME/.local/share"
    mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
    chmod 700 "$XDG_RUNTIME_DIR"
    unset DISPLAY WAYLAND_DISPLAY
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        sway -c "$stage/sway.conf" >"$stage/sway.log" 2>&1 &
    sway_pid=$!
    pipewire_pid=
    stop() {
        [ -z "$pipewire_pid" ] || kill "$pipewire_pid" 2>/dev/null || true
        kill "$sway_pid" 2>/dev/null || true
        wait 2>/dev/null || true
    }
    trap stop EXIT
    tries=0
    until [ -S "$XDG_RUNTIME_DIR/wayland-1" ] && ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ $tries -gt 200 ] || ! kill -0 "$sway_pid" 2>/dev/null; then
            echo "wayland-session: sway did not start:" >&2
            cat "$stage/sway.log" >&2
            exit 1
        fi
        sleep 0.05
    done
    SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock)
    export WAYLAND_DISPLAY=wayland-1 XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway SWAYSOCK
    # As in a desktop's Wayland session, X11 clients have XWayland.
    tries=0
    until [ -s "$XDG_RUNTIME_DIR/xwayland-display" ] || [ $tries -gt 100 ]; do
        tries=$((tries + 1))
        sleep 0.05
    done
    if [ -s "$XDG_RUNTIME_DIR/xwayland-display" ]; then
        DISPLAY=$(cat "$XDG_RUNTIME_DIR/xwayland-display")
        export DISPLAY
    fi
    pipewire >"$stage/pipewire.log" 2>&1 &
    pipewire_pid=$!
    # The portals are started by D-Bus activation and must find the desktop.
    dbus-update-activation-environment HOME WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP XDG_SESSION_TYPE
    export TELLARION_STAGE_DIR="$stage" TELLARION_BINARY_DIR="$stage" TELLARION_SOURCE_DIR="$stage"
    status=0
    "$@" || status=$?
    if [ $status -ne 0 ]; then
        echo "wayland-session: the command failed ($status); sway's log:" >&2
        tail -n 20 "$stage/sway.log" >&2
    fi
    exit $status
fi

script=$(readlink -f "$0")
here=$(dirname "$script")
account=${TELLARION_WAYLAND_ACCOUNT:-nobody}

if [ "$(id -u)" -eq 0 ] && [ -z "${TELLARION_WAYLAND_NAMESPACES:-}" ]; then
    export TELLARION_WAYLAND_NAMESPACES=1
    exec unshare --net --mount --propagation private sh "$script" "$@"
fi

stages=""
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case "$1" in
        --stage) [ $# -ge 2 ] || { echo "wayland-session: --stage needs DIR=SRC" >&2; exit 2; }
                 stages="$stages
$2"; shift 2 ;;
        *) echo "wayland-session: unknown option $1" >&2; exit 2 ;;
    esac
done
[ "${1:-}" = -- ] && shift
[ $# -gt 0 ] || { echo "usage: $0 [--stage DIR=SRC ...] -- COMMAND [ARG ...]" >&2; exit 2; }

for tool in sway swaymsg grim pipewire dbus-run-session dbus-update-activation-environment \
            /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr \
            /usr/libexec/xdg-desktop-portal-gtk; do
    command -v "$tool" >/dev/null 2>&1 || { echo "wayland-session: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done

base=/tmp
if [ -n "${TELLARION_WAYLAND_NAMESPACES:-}" ]; then
    ip link set lo up
    sysctl -qw net.ipv4.ip_unprivileged_port_start=0
    # The private /tmp is filled before it covers the real one: the checkout
    # and the build may well live under /tmp themselves.
    base=/run/tellarion-wayland
    mkdir -p "$base"
    mount -t tmpfs -o mode=1777 tmpfs "$base"
fi

stage=$(mktemp -d "$base/tellarion-wayland.XXXXXX")
chmod 755 "$stage"
cp "$script" "$here/sway.conf" "$here/../support/session-bus.sh" "$stage/"
printf '%s\n' "$stages" | while IFS= read -r entry; do
    [ -n "$entry" ] || continue
    mkdir -p "$stage/${entry%%=*}"
    cp -a "${entry#*=}" "$stage/${entry%%=*}/"
done
if [ -n "${TELLARION_WAYLAND_NAMESPACES:-}" ]; then
    mount --move "$base" /tmp
    stage=/tmp/${stage##*/}
fi
command=$1
shift
[ -e "$stage/$command" ] && command="$stage/$command"
# From the stage: the checkout may lie under the /tmp now covered.
bus=$(sh "$stage/session-bus.sh" "$stage/bus" \
    org.freedesktop.portal.Desktop=/usr/libexec/xdg-desktop-portal \
    org.freedesktop.impl.portal.desktop.wlr=/usr/libexec/xdg-desktop-portal-wlr \
    org.freedesktop.impl.portal.desktop.gtk=/usr/libexec/xdg-desktop-portal-gtk \
    org.freedesktop.impl.portal.PermissionStore=/usr/libexec/xdg-permission-store \
    org.freedesktop.portal.Documents=/usr/libexec/xdg-document-portal \
    ca.desrt.dconf=/usr/libexec/dconf-service)

cd "$stage" # the caller's directory may be closed to the account
if [ "$(id -u)" -eq 0 ]; then
    chown -R "$account:" "$stage"
    exec setpriv --reuid="$(id -u "$account")" --regid="$(id -g "$account")" --clear-groups \
        env -u DBUS_SESSION_BUS_ADDRESS -u XAUTHORITY -u TMPDIR -u PULSE_SERVER -u PULSE_RUNTIME_PATH \
            USER="$account" LOGNAME="$account" HOME="$stage/home" \
        dbus-run-session --config-file="$bus" -- sh "$stage/wayland-session.sh" --inside "$stage" "$command" "$@"
fi
status=0
env -u DBUS_SESSION_BUS_ADDRESS dbus-run-session --config-file="$bus" -- sh "$stage/wayland-session.sh" --inside "$stage" "$command" "$@" \
    || status=$?
rm -rf "$stage"
exit $status
