# A private sound server for a machine that has none, so that the helper has an output to play on.
# Sourced by ./dev.

# Starts one with a null sink when no server answers, and stops it when the script exits.
use_sound_server() {
    if pactl info >/dev/null 2>&1; then
        return
    fi
    need_packages "${SOUND_PACKAGES[@]}"
    local folder
    folder=$(mktemp -d "${TMPDIR:-/tmp}/norva-sound-XXXXXX")
    export XDG_RUNTIME_DIR=$folder PULSE_SERVER=unix:$folder/pulse.sock
    say "no sound server: starting one with a null sink at 48000 Hz ($PULSE_SERVER)"
    HOME=$folder pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$folder/pulse.sock" \
        -L "module-null-sink sink_name=out format=float32le rate=48000 channels=2 norewinds=1" \
        >"$folder/pulseaudio.log" 2>&1 &
    SOUND_SERVER_PID=$!
    trap 'kill "$SOUND_SERVER_PID" 2>/dev/null; rm -rf "'"$folder"'"' EXIT
    local tries
    for tries in $(seq 100); do
        pactl info >/dev/null 2>&1 && return
        sleep 0.05
    done
    say "the sound server did not start: see $folder/pulseaudio.log"
    exit 1
}
