#!/bin/sh
# Starts the client (the command in $1) on the current X display and waits,
# at most 60 s, for its login window; prints the window's title and the
# executable that runs, then ends the client. Exits 1 when no window shows.
set -u

client_log=$(mktemp)
"$1" >"$client_log" 2>&1 &
pid=$!
deadline=$(( $(date +%s) + 60 ))
window=
while [ -z "$window" ] && [ "$(date +%s)" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
    window=$(xdotool search --name "^登陆" 2>/dev/null | head -n 1)
    [ -n "$window" ] || sleep 0.2
done
title=$([ -n "$window" ] && xdotool getwindowname "$window" 2>/dev/null)
exe=$(readlink "/proc/$pid/exe")
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null

if [ -z "$window" ]; then
    echo "no login window; the client said:"
    cat "$client_log"
    rm -f "$client_log"
    exit 1
fi
rm -f "$client_log"
echo "login window \"$title\" from $exe"
