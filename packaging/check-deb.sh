#!/bin/sh
# Builds the Debian package, installs it on this machine, starts the installed
# client under Xvfb until its login window shows, then removes and purges the
# package and checks that nothing of it is left.
#
#   packaging/check-deb.sh [BUILD_DIR]     (default: build-deb in the source tree)
#
# Needs root: it installs and removes system packages (apt-get may fetch
# missing dependencies). It refuses to run where tellarion is installed already.
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-deb}
package=tellarion
app_dir=/opt/tellarion
autostart_entry="/etc/xdg/autostart/自动启动的项值名称.desktop"

say() { printf 'check-deb: %s\n' "$*"; }
fail() { say "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "run as root: the check installs a system package"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    fail "$package is installed on this machine already; remove it first"
fi
[ ! -e "$autostart_entry" ] || fail "$autostart_entry exists already; it is not this check's to touch"

cleanup() {
    dpkg --purge "$package" >/dev/null 2>&1 || true
    rm -f "$autostart_entry"
}
trap cleanup EXIT

say "building the package in $build"
cmake -S "$src" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tellarion -j2 >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/${package}_*_amd64.deb)
depends=$(dpkg-deb -f "$deb" Depends)
say "Depends: $depends"
for needed in libqt6webenginecore6-bin fonts-noto-cjk libqt6widgets6; do
    case "$depends" in *"$needed"*) ;; *) fail "Depends lacks $needed" ;; esac
done

say "installing $deb"
if ! dpkg -i "$deb"; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get -f install -y -qq
fi
dpkg-query -W -f='${Status}' "$package" | grep -q "install ok installed" || fail "not installed"
for f in "$app_dir/tellarion" "$app_dir/company-logo.png" "$app_dir/logo.png" \
         "$app_dir/sound/notify.wav" /usr/share/icons/hicolor/256x256/apps/tellarion.png; do
    [ -f "$f" ] || fail "missing $f"
done
[ -d "$app_dir/capture" ] || fail "missing $app_dir/capture/"
[ "$(readlink -f /usr/bin/tellarion)" = "$app_dir/tellarion" ] || fail "/usr/bin/tellarion does not lead to $app_dir"
desktop-file-validate /usr/share/applications/tellarion.desktop || fail "menu entry invalid"

say "starting the installed client under Xvfb"
log=$(mktemp)
# shellcheck disable=SC2016
xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
    tellarion >"$1" 2>&1 & pid=$!
    deadline=$(( $(date +%s) + 60 ))
    window=
    while [ -z "$window" ] && [ "$(date +%s)" -lt "$deadline" ] && kill -0 $pid 2>/dev/null; do
        window=$(xdotool search --name "^登陆" 2>/dev/null | head -n 1) || true
        [ -n "$window" ] || sleep 0.2
    done
    title=$( [ -n "$window" ] && xdotool getwindowname "$window" 2>/dev/null || true)
    exe=$(readlink /proc/$pid/exe || true)
    kill $pid 2>/dev/null; wait $pid 2>/dev/null || true
    [ -n "$window" ] || { echo "no login window; the client said:"; cat "$1"; exit 1; }
    echo "login window \"$title\" from $exe"
' sh "$log" || { rm -f "$log"; fail "the installed client did not reach its login window"; }
rm -f "$log"

say "removing"
# A start-at-logon entry the program left for itself goes with the program.
printf '[Desktop Entry]\nType=Application\nName=x\nExec=%s/tellarion\n' "$app_dir" > "$autostart_entry"
dpkg -r "$package" >/dev/null
for f in "$app_dir/tellarion" /usr/bin/tellarion /usr/share/applications/tellarion.desktop \
         /usr/share/icons/hicolor/256x256/apps/tellarion.png "$autostart_entry"; do
    [ ! -e "$f" ] && [ ! -L "$f" ] || fail "$f left after dpkg -r"
done
dpkg --purge "$package" >/dev/null
[ ! -e "$app_dir" ] || fail "$app_dir left after purge: $(ls -A "$app_dir")"
say "OK: installs, starts to its login window, removes cleanly"
