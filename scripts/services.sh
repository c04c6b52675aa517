# Starts and stops what the tests need: an X server (Xvfb) and a JACK server on the dummy backend.
# shellcheck shell=bash

quillotron_start_services() {
    local display=":$(( 90 + RANDOM % 400 ))"
    Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/tmp/quillotron-xvfb.log 2>&1 &
    QUILLOTRON_XVFB_PID=$!
    export DISPLAY="$display"

    local i
    for i in $(seq 1 50); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
    done

    # A private JACK server name keeps the tests away from any server the user runs.
    export JACK_DEFAULT_SERVER="quillotron-test-$$"
    export JACK_NO_AUDIO_RESERVATION=1
    jackd --no-realtime -d dummy -r 48000 -p 64 >/tmp/quillotron-jackd.log 2>&1 &
    QUILLOTRON_JACKD_PID=$!

    for i in $(seq 1 50); do
        jack_lsp >/dev/null 2>&1 && break
        sleep 0.1
    done
}

quillotron_stop_services() {
    [ -n "${QUILLOTRON_JACKD_PID:-}" ] && kill "$QUILLOTRON_JACKD_PID" 2>/dev/null || true
    [ -n "${QUILLOTRON_XVFB_PID:-}" ] && kill "$QUILLOTRON_XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null || true
}
