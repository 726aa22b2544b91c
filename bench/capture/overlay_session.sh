#!/bin/sh
# Inside an X session (run_overlay_bench.sh): the benchmark's desktop
# picture on screen, Flameshot's daemon running, then ROUNDS rounds of our
# overlay and Flameshot's, and the ratios.
set -eu
work=$(mktemp -d)
trap 'kill $desktop $daemon 2>/dev/null || true; rm -rf "$work"' EXIT

if [ "${1:-}" != inside-bus ]; then
    mkdir -p "$work/flameshot"
    cat > "$work/flameshot/flameshot.ini" <<'INI'
[General]
showHelp=false
showStartupLaunchMessage=false
showDesktopNotification=false
disabledTrayIcon=true
showSidePanelButton=false
showMagnifier=true
INI
    export XDG_CONFIG_HOME="$work"
    exec dbus-run-session -- sh "$0" inside-bus
fi

for kind in hover select adjust; do
    "$BENCH" --sweep "$kind" > "$work/$kind.xdo"
done
"$BENCH" --desktop & desktop=$!
flameshot >/dev/null 2>&1 & daemon=$!
sleep 2

cpu_ns() { # all threads of Flameshot's processes (daemon and client), nanoseconds
    total=0
    for pid in $(pgrep -x flameshot); do
        for task in /proc/"$pid"/task/*; do
            total=$((total + $(cut -d' ' -f1 "$task/schedstat" 2>/dev/null || echo 0)))
        done
    done
    echo "$total"
}

peer_sweep() { # sweep-file name
    before=$(cpu_ns)
    xdotool - < "$1"
    sleep 0.3
    after=$(cpu_ns)
    awk -v name="$2" -v ns=$((after - before)) 'BEGIN {
        printf "  flameshot %-7s CPU %7.1f ms for 1000 moves sent: %.3f ms per move\n", name, ns / 1e6, ns / 1e9
        printf "result %s_ms %.4f\n", name, ns / 1e9 }'
}

peer_round() {
    for i in 1 2 3 4 5; do
        "$BENCH" --watch-open flameshot gui | grep '^result' || true
        sleep 0.5
    done | awk '{ v[NR] = $3 } END {
        n = NR
        for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        m = v[int((n + 1) / 2)]
        printf "  flameshot open to first paint on screen: median %.1f ms\nresult open_ms %.2f\n", m, m }'
    xdotool mousemove 10 10
    flameshot gui >/dev/null 2>&1 &
    client=$!
    sleep 1.5
    peer_sweep "$work/hover.xdo" hover
    xdotool - < "$work/select.xdo"
    sleep 0.3
    peer_sweep "$work/adjust.xdo" adjust
    xdotool key Escape
    wait "$client" || true
    sleep 1
}

results="$work/results"
: > "$results"
for round in $(seq "$ROUNDS"); do
    echo " round $round: ours"
    "$BENCH" | tee /dev/stderr | awk -v r="$round" '/^result/ { print "ours", r, $2, $3 }' >> "$results"
    echo " round $round: flameshot"
    peer_round | tee /dev/stderr | awk -v r="$round" '/^result/ { print "peer", r, $2, $3 }' >> "$results"
done 2>&1 | grep -v '^result'

awk -v tag="$TAG" '
    { value[$1, $2, $3] = $4; rounds[$2] = 1 }
    END {
        split("hover_ms:overlay_move_hover adjust_ms:overlay_move_adjust open_ms:overlay_open", names, " ")
        for (k = 1; k in names; ++k) {
            split(names[k], pair, ":")
            n = 0
            for (r in rounds)
                if (value["peer", r, pair[1]] > 0)
                    ratio[++n] = value["ours", r, pair[1]] / value["peer", r, pair[1]]
            if (n == 0) continue
            for (i = 2; i <= n; ++i)
                for (j = i; j > 1 && ratio[j - 1] > ratio[j]; --j) { t = ratio[j]; ratio[j] = ratio[j - 1]; ratio[j - 1] = t }
            line = ""
            for (i = 1; i <= n; ++i) line = line sprintf(" %.3f", ratio[i])
            printf "  %s rounds:%s\n", pair[2] "_" tag, line
            printf "ratio %s_%s: %.3f\n", pair[2], tag, ratio[int((n + 1) / 2)]
            delete ratio
        }
    }' "$results"
