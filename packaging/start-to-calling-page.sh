#!/bin/sh
# Starts the client (the command in $1) on the current X display as the
# ordinary account nobody, with a home and a runtime directory of its own
# made in $2, and waits, at most 60 s, until it has logged in to the
# queue-server simulator whose control address is $3 and the calling page's
# script runs: the page asks for its list, the message channel has logged in.
# Then checks that the page runs in Chromium's sandbox, ends the client with
# every process it started, and exits 0. Exits 1 when the page is not
# reached, printing what the client said. Run it as root.
set -u

client=$1
account_dir=$2
control=$3
uid=$(id -u nobody)
gid=$(id -g nobody)
home=$account_dir/home
runtime=$account_dir/runtime

mkdir -p "$home" "$runtime"
chown "$uid:$gid" "$home" "$runtime"
chmod 700 "$home" "$runtime"
# The account may not read root's key to the X server: it gets a copy.
if [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ]; then
    install -o "$uid" -g "$gid" -m 600 "$XAUTHORITY" "$home/.Xauthority"
fi

records() { # kind [path]: what the simulator recorded of that kind (and path)
    curl -sf "${control}records?kind=$1${2:+&path=$2}"
}

# The processes of session $1, read from /proc (ps may not be installed).
session_processes() {
    for stat in /proc/[0-9]*/stat; do
        { read -r line <"$stat"; } 2>/dev/null || continue
        set -- "$1" ${line##*) } # after the command's name: state, parent, group, session
        if [ "$5" = "$1" ]; then
            entry=${stat#/proc/}
            echo "${entry%/stat}"
        fi
    done
}

# Running, neither gone nor a zombie waiting for us.
alive() {
    { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 1
    set -- ${line##*) }
    [ "$1" != Z ]
}

client_log=$(mktemp)
# A session of its own, so that the browser's helper processes can be found
# and ended with it; nothing of root's environment, nor a sandbox switch.
setsid setpriv --reuid="$uid" --regid="$gid" --clear-groups \
    env -i HOME="$home" XDG_RUNTIME_DIR="$runtime" DISPLAY="$DISPLAY" XAUTHORITY="$home/.Xauthority" \
        PATH=/usr/bin:/bin LANG=C.UTF-8 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
        "$client" >"$client_log" 2>&1 &
pid=$!
end_client() {
    kill -TERM -"$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    for _ in $(seq 50); do
        [ -n "$(session_processes "$pid")" ] || return 0
        sleep 0.1
    done
    kill -KILL -"$pid" 2>/dev/null
}
trap end_client EXIT
trap 'exit 1' HUP INT TERM

deadline=$(( $(date +%s) + 60 ))
reached=false
while [ "$(date +%s)" -lt "$deadline" ] && alive "$pid"; do
    if records http_request /callManager/queue.do | grep -q '"seq"' \
       && records channel_message | grep -qF '\"login\"'; then
        reached=true
        break
    fi
    sleep 0.2
done

problem=
if ! $reached; then
    problem="the calling page was not reached"
elif ! records http_request /callManager/index.do | grep -q '"seq"'; then
    problem="the list request came without the calling page"
else
    exe=$(readlink "/proc/$pid/exe")
    # The page's renderer: seccomp-filtered, in a user namespace of its own;
    # and no process of the client's runs with the sandbox off.
    sandboxed=false
    own_ns=$(readlink "/proc/$pid/ns/user")
    for p in $(session_processes "$pid"); do
        if tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q -- --no-sandbox; then
            problem="process $p runs without the sandbox"
        fi
        if grep -q '^Seccomp:[[:space:]]*2' "/proc/$p/status" 2>/dev/null \
           && [ "$(readlink "/proc/$p/ns/user")" != "$own_ns" ]; then
            sandboxed=true
        fi
    done
    $sandboxed || problem=${problem:-"no renderer runs in the sandbox"}
fi

end_client
trap - EXIT
if [ -n "$problem" ]; then
    echo "$problem; the client said:"
    cat "$client_log"
    rm -f "$client_log"
    exit 1
fi
rm -f "$client_log"
echo "calling page reached as $(id -un "$uid") with the sandbox on, from $exe"
