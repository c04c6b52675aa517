# Starts and stops what the tests need: an X server (Xvfb) and a JACK server on the dummy backend,
# both this run's own, so that two runs on one machine (CI and one by hand) never share either.
# shellcheck shell=bash

# quillotron_private_shm "$0" "$@": runs the calling script again in a mount namespace of its own
# with an empty /dev/shm, once (QUILLOTRON_PRIVATE_SHM says it is done), and returns only where
# that cannot be done (not root, no unshare). JACK 2 keeps in /dev/shm what every server of a user
# shares, its registry of servers and segments, and each server's sockets and semaphores; runs side
# by side on one machine (CI and a run by hand) otherwise meet there, and were seen to fail each
# other's clients ("jack_client_open() failed, status = 0x21", a server that did not start).
quillotron_private_shm() {
    [ -n "${QUILLOTRON_PRIVATE_SHM:-}" ] && return 0
    export QUILLOTRON_PRIVATE_SHM=no
    [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1 || return 0
    unshare --mount --propagation private true 2>/dev/null || return 0
    exec unshare --mount --propagation private -- bash -c '
        if mount -t tmpfs -o mode=1777,size=50% quillotron-shm /dev/shm; then
            export QUILLOTRON_PRIVATE_SHM=yes
        else
            echo "no /dev/shm of its own: this run shares JACK'"'"'s with the machine" >&2
        fi
        exec bash "$@"' private-shm "$@"
}

# JACK keeps a registry of its servers in shared memory with room for eight, and a server that was
# killed keeps its place until a server of the same name starts again. So names come from a small
# pool, each held by a lock for as long as a run uses it (quillotron_take_jack_name): a later run
# takes the same names back, and two runs at once take different ones. With no JACK server
# running at all, nothing in JACK's shared memory is in use.
quillotron_clear_stale_jack_state() {
    pgrep -x jackd >/dev/null 2>&1 && return 0
    pgrep -x jackdbus >/dev/null 2>&1 && return 0
    rm -rf /dev/shm/jack-shm-registry /dev/shm/jack_sem.* /dev/shm/jack-[0-9]*-[0-9]* /dev/shm/jack_db-* /dev/shm/jack_quillotron-* 2>/dev/null || true
}

# quillotron_take_jack_name <prefix>: sets QUILLOTRON_JACK_NAME to the first free name of the pool
# <prefix>-0 ... <prefix>-3 and holds it (the lock goes when this shell and its children end).
quillotron_take_jack_name() {
    local locks n fd
    # In a /dev/shm of its own no other run can meet the name.
    if [ "${QUILLOTRON_PRIVATE_SHM:-}" = yes ]; then
        QUILLOTRON_JACK_NAME="$1-0"
        return 0
    fi
    locks="${TMPDIR:-/tmp}/quillotron-jack-names-$(id -u)"
    mkdir -p "$locks"
    for n in 0 1 2 3; do
        exec {fd}>"$locks/$1-$n.lock"
        if flock -n "$fd"; then
            QUILLOTRON_JACK_NAME="$1-$n"
            return 0
        fi
        exec {fd}>&-
    done
    echo "every JACK server name of $1-0 to $1-3 is in use by another run" >&2
    return 1
}

quillotron_start_services() {
    QUILLOTRON_SERVICES_DIR="$(mktemp -d "${TMPDIR:-/tmp}/quillotron-services.XXXXXX")"
    local dir="$QUILLOTRON_SERVICES_DIR" fd

    # Xvfb picks a display no other server holds and writes its number once it takes connections.
    exec {fd}>"$dir/display"
    Xvfb -displayfd "$fd" -noreset -screen 0 1920x1080x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
    QUILLOTRON_XVFB_PID=$!
    exec {fd}>&-
    for _ in $(seq 1 300); do
        [ -s "$dir/display" ] && break
        kill -0 "$QUILLOTRON_XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$dir/display" ]; then
        echo "FAIL: Xvfb did not start:" >&2
        cat "$dir/xvfb.log" >&2
        return 1
    fi
    DISPLAY=":$(head -n 1 "$dir/display")"
    export DISPLAY
    xdpyinfo >/dev/null 2>&1 || { echo "FAIL: the display $DISPLAY does not answer" >&2; return 1; }

    # A private JACK server name keeps the tests away from any server the user runs.
    quillotron_clear_stale_jack_state
    quillotron_take_jack_name quillotron-test || return 1
    export JACK_DEFAULT_SERVER="$QUILLOTRON_JACK_NAME"
    export JACK_NO_AUDIO_RESERVATION=1
    jackd --no-realtime -d dummy -r 48000 -p 64 >"$dir/jackd.log" 2>&1 &
    QUILLOTRON_JACKD_PID=$!

    for _ in $(seq 1 300); do
        timeout 5 jack_lsp >/dev/null 2>&1 && return 0
        kill -0 "$QUILLOTRON_JACKD_PID" 2>/dev/null || break
        sleep 0.1
    done
    echo "FAIL: the JACK server $JACK_DEFAULT_SERVER did not start:" >&2
    cat "$dir/jackd.log" >&2
    return 1
}

quillotron_stop_services() {
    [ -n "${QUILLOTRON_JACKD_PID:-}" ] && kill "$QUILLOTRON_JACKD_PID" 2>/dev/null || true
    [ -n "${QUILLOTRON_XVFB_PID:-}" ] && kill "$QUILLOTRON_XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    [ -n "${QUILLOTRON_SERVICES_DIR:-}" ] && rm -rf "$QUILLOTRON_SERVICES_DIR"
    return 0
}
