# Sourced by the scripts: a private PulseAudio server with a null sink.
# start_sound_server DIR exports PULSE_SERVER (and PULSE_RUNTIME_PATH) for
# the tests; when it cannot start, the sound tests skip and say why.
start_sound_server() {
    SOUND_DIR=$1
    mkdir -p "$SOUND_DIR"
    export PULSE_RUNTIME_PATH="$SOUND_DIR" PULSE_STATE_PATH="$SOUND_DIR" PULSE_CONFIG_PATH="$SOUND_DIR"
    export PULSE_SERVER="unix:$SOUND_DIR/native"
    pulseaudio --daemonize=yes --system=false --exit-idle-time=-1 -n \
        --use-pid-file=yes --log-target=file:"$SOUND_DIR/pulse.log" \
        -L "module-native-protocol-unix socket=$SOUND_DIR/native auth-anonymous=1" \
        -L "module-null-sink sink_name=tellarion_null" \
        -L "module-always-sink" >/dev/null 2>&1 || true
    i=0
    while [ $i -lt 50 ] && ! pactl info >/dev/null 2>&1; do sleep 0.1; i=$((i + 1)); done
    if pactl info >/dev/null 2>&1; then
        pactl set-default-sink tellarion_null >/dev/null 2>&1 || true
    else
        echo "sound: the private PulseAudio server did not start (see $SOUND_DIR/pulse.log); sound tests will skip" >&2
        unset PULSE_SERVER
    fi
}

stop_sound_server() {
    [ -n "${SOUND_DIR:-}" ] || return 0
    pid=$(cat "$SOUND_DIR/pid" 2>/dev/null || true)
    pactl exit >/dev/null 2>&1 || true
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
}
