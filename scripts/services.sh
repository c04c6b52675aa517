# Starts and stops what the tests need: an X server (Xvfb) and a JACK server on the dummy backend.
# shellcheck shell=bash

# JACK keeps a registry of its servers in shared memory with room for eight, and a server that was
# killed keeps its place until a server of the same name starts again. The scripts that kill one
# reuse fixed names, but places left by earlier runs under other names would make every later
# server fail with "Too many servers already active". With no JACK server running at all, nothing
# in JACK's shared memory is in use.
quillotron_clear_stale_jack_state() {
    pgrep -x jackd >/dev/null 2>&1 && return 0
    pgrep -x jackdbus >/dev/null 2>&1 && return 0
    rm -rf /dev/shm/jack-shm-registry /dev/shm/jack_sem.* /dev/shm/jack-[0-9]*-[0-9]* /dev/shm/jack_db-* /dev/shm/jack_quillotron-* 2>/dev/null || true
}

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
    quillotron_clear_stale_jack_state
    export JACK_DEFAULT_SERVER="quillotron-test"
    export JACK_NO_AUDIO_RESERVATION=1
    jackd --no-realtime -d dummy -r 48000 -p 64 >/tmp/quillotron-jackd.log 2>&1 &
    QUILLOTRON_JACKD_PID=$!

    for i in $(seq 1 50); do
        jack_lsp >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "The JACK server did not start:" >&2
    cat /tmp/quillotron-jackd.log >&2
}

quillotron_stop_services() {
    [ -n "${QUILLOTRON_JACKD_PID:-}" ] && kill "$QUILLOTRON_JACKD_PID" 2>/dev/null || true
    [ -n "${QUILLOTRON_XVFB_PID:-}" ] && kill "$QUILLOTRON_XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null || true
}
