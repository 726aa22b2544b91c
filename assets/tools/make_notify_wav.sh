#!/bin/sh
# Synthesises the call sound assets/runtime/sound/notify.wav: a soft two-note
# chime (A5 then E5, each a sine with a little octave overtone and a bell-like
# decay), 16-bit mono at 44.1 kHz, about 0.9 s. Needs sox.
set -eu
out=${1:-$(dirname "$0")/../runtime/sound/notify.wav}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

note() { # name frequency length
    sox -n -r 44100 -c 1 -b 16 "$tmp/$1-f.wav" synth "$3" sine "$2" fade q 0.004 "$3" "$3"
    sox -n -r 44100 -c 1 -b 16 "$tmp/$1-o.wav" synth "$3" sine "$(echo "$2 * 2" | bc)" fade q 0.004 "$3" "$3" vol 0.25
    sox -m "$tmp/$1-f.wav" "$tmp/$1-o.wav" "$tmp/$1.wav" fade t 0 "$3" "$(echo "$3 * 0.9" | bc)"
}
note hi 880 0.35
note lo 659.25 0.55
sox "$tmp/hi.wav" "$tmp/lo.wav" "$tmp/chime.wav"
sox "$tmp/chime.wav" -b 16 "$out" gain -n -6 reverb 20 50 40 pad 0 0.05 fade t 0 0.95 0.2
soxi "$out"
