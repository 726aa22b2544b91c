#!/bin/sh
# Installs every Debian package the project needs to build, run and test
# (with --bench, also the peers the benchmarks compare against).
# Idempotent: silent when everything is already there.
set -eu

PACKAGES="
build-essential cmake pkg-config ninja-build
clang libclang-rt-14-dev
qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools libqt6opengl6-dev
qt6-webengine-dev qt6-webengine-dev-tools libqt6webenginecore6-bin
qt6-multimedia-dev libqt6multimedia6 qt6-qpa-plugins
libqt6svg6 qt6-l10n-tools
qt6-webchannel-dev
libcurl4-openssl-dev libmicrohttpd-dev nlohmann-json3-dev libsodium-dev
libjpeg62-turbo-dev libjpeg-turbo-progs
libgl-dev libxkbcommon-dev libxcb1-dev libfontconfig-dev
xvfb xauth xdotool xclip x11-utils x11-xserver-utils openbox xfwm4 xfconf mutter dbus-daemon at-spi2-core
fonts-noto-cjk
pulseaudio pulseaudio-utils sox
desktop-file-utils dex
at-spi2-core python3-pyatspi
python3 curl wrk nginx-light iproute2 util-linux e2fsprogs
qt6-wayland libwayland-dev
sway swaybg grim wl-clipboard xwayland dbus xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk dconf-service pipewire
"

# Peers that only the benchmarks compare against.
if [ "${1:-}" = --bench ]; then
    PACKAGES="$PACKAGES chromium flameshot"
fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "setup: need root or sudo to install:$missing" >&2; exit 1; }
    SUDO="sudo"
fi

echo "setup: installing:$missing" >&2
export DEBIAN_FRONTEND=noninteractive
if ! { $SUDO apt-get update -qq -o DPkg::Lock::Timeout=900 >/dev/null && \
       $SUDO apt-get install -y -qq -o DPkg::Lock::Timeout=900 --no-install-recommends $missing >/dev/null; }; then
    echo "setup: apt-get could not install:$missing" >&2
    echo "setup: check the apt sources and network, then run this script again." >&2
    exit 1
fi
