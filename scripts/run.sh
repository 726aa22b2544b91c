#!/bin/sh
# Sets up, builds, and runs the client against the bundled queue-server
# simulator: writes pro_config.ini beside the built client, starts the
# simulator, then the client, and stops the simulator when the client exits.
#   scripts/run.sh           local mode (counter list, message channel)
#   scripts/run.sh --cloud   cloud mode (user and password, polling)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
mode=local
case "${1:-}" in
    --cloud) mode=cloud ;;
    "") ;;
    *) echo "usage: $0 [--cloud]" >&2; exit 2 ;;
esac

"$root/scripts/setup.sh"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)" --target tellarion

bin="$root/build/bin"
if [ "$mode" = local ]; then
    config='[综合设置]
runMode=LOCAL
serverPort=8080
[登陆信息]
ip=127.0.0.1
'
else
    config='[综合设置]
runMode=YUN_MODE
serverAddress=127.0.0.1
httpSchema=http://
[登陆信息]
用户=staff01
'
    [ "$(id -u)" -eq 0 ] || echo "run: cloud mode needs port 80; as a user without that right the simulator cannot serve it" >&2
fi
# The client keeps its configuration in the legacy code page.
printf '%s' "$config" | sed 's/$/\r/' | iconv -f UTF-8 -t GBK > "$bin/pro_config.ini"

state=$(mktemp -d)
python3 "$root/tools/queue-sim/queue_sim.py" --mode "$mode" --bind 127.0.0.1 --customers 3 \
    --ready-file "$state/ready" &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$state"' EXIT INT TERM
while [ ! -s "$state/ready" ]; do
    kill -0 $sim 2>/dev/null || { echo "run: the simulator did not start" >&2; exit 1; }
    sleep 0.1
done
echo "run: simulator up ($mode mode); control page: http://127.0.0.1:8081/"
[ "$mode" = cloud ] && echo "run: log in as staff01 with password 123456"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    "$bin/tellarion" || true
else
    echo "run: no display found; running under a virtual X server (xvfb-run)" >&2
    QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu" \
        xvfb-run -a -s "-screen 0 1920x1080x24" "$bin/tellarion" || true
fi
