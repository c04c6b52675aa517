#!/usr/bin/env bash
# Runs one end-to-end script on an X display and a JACK server of its own, so that nothing a script
# leaves behind (a window, a port, a held key) can reach the next: Xvfb, openbox when asked for,
# and a JACK server on the dummy backend, all ended and waited for when the script ends.
# Arguments: [--openbox] [--scale N] the script, then its own arguments. --scale N announces a desktop
# at N times the size (XSETTINGS, as GNOME does, through xsettingsd); the script may change it with
# desktop_scale N.
# --rate N runs the JACK server at N Hz: 44100, 48000 (the default) or 96000.
# --pipewire: a headless PipeWire instead of the JACK server (pipewire.sh), and every JACK program
# of the script on PipeWire's libjack.
# A script kills the server and starts it again with server_control.sh (kill_server and
# start_server in session.sh); the server stays this script's, so that it is ended here.
set -uo pipefail

# JACK's shared memory of its own (services.sh), so that no other run on the machine meets this one's
# servers and clients.
source "$(dirname "$0")/../../scripts/services.sh"
quillotron_private_shm "$0" "$@"

window_manager="" scale="" rate=48000 server=jackd
while true; do
    case "${1:-}" in
        --pipewire) server=pipewire; shift ;;
        --openbox) window_manager=openbox; shift ;;
        --scale)
            [[ "${2:-}" =~ ^[1-9]$ ]] || { echo "hermetic.sh: --scale takes a whole number from 1 to 9" >&2; exit 2; }
            scale="$2"
            shift 2 ;;
        --rate)
            [[ "${2:-}" =~ ^(44100|48000|96000)$ ]] || { echo "hermetic.sh: --rate takes 44100, 48000 or 96000" >&2; exit 2; }
            rate="$2"
            shift 2 ;;
        *) break ;;
    esac
done

source "$(dirname "$0")/deadline.sh"
source "$(dirname "$0")/desktop_scale.sh"
source "$(dirname "$0")/pipewire.sh"

scratch="$(mktemp -d)"
xvfb_pid="" wm_pid="" jackd_pid="" xsettings_pid="" script_pid=""

stop_all() {
    local p
    stop_script
    stop_pipewire
    for p in $jackd_pid $xsettings_pid $wm_pid $xvfb_pid; do kill "$p" 2>/dev/null; done
    for p in $jackd_pid $xsettings_pid $wm_pid $xvfb_pid; do wait "$p" 2>/dev/null; done
    rm -rf "$scratch"
}
trap stop_all EXIT
trap "exit 143" TERM INT HUP

# The takes the application keeps of what a script plays go to the run's own music folder (as
# xdg-user-dir reads it from the environment), not the machine's.
export XDG_MUSIC_DIR="$scratch/music"

# Xvfb picks a free display number and writes it once it takes connections. -noreset: Xvfb
# otherwise resets whenever its last client leaves, pulling the display from under a probe.
exec 3>"$scratch/display"
# A desktop at a scale has the pixels for it: a 200 % desktop is a 3840 x 2160 screen.
Xvfb -displayfd 3 -noreset -screen 0 "$((1920 * ${scale:-1}))x$((1080 * ${scale:-1}))x24" -nolisten tcp 2>"$scratch/xvfb.log" &
xvfb_pid=$!
exec 3>&-
file_has_display() { [ -s "$scratch/display" ]; }
until_deadline file_has_display || { echo "FAIL: Xvfb did not start: $(cat "$scratch/xvfb.log")"; exit 1; }
export DISPLAY=":$(head -n 1 "$scratch/display")"

if [ -n "$window_manager" ]; then
    openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
    wm_pid=$!
    # openbox names itself on the root window once it manages the display.
    managing() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
    until_deadline managing || { echo "FAIL: openbox did not take $DISPLAY: $(cat "$scratch/openbox.log")"; exit 1; }
fi

if [ -n "$scale" ]; then
    export QUILLOTRON_E2E_XSETTINGS_CONF="$scratch/xsettingsd.conf"
    write_desktop_scale "$scale"
    xsettingsd -c "$QUILLOTRON_E2E_XSETTINGS_CONF" >"$scratch/xsettingsd.log" 2>&1 &
    xsettings_pid=$!
    export QUILLOTRON_E2E_XSETTINGSD_PID=$xsettings_pid
    owns_settings() { grep -q 'Took ownership' "$scratch/xsettingsd.log"; }
    until_deadline owns_settings || { echo "FAIL: xsettingsd did not start: $(cat "$scratch/xsettingsd.log")"; exit 1; }
fi

# A name of a small pool, held for this script's life: JACK's registry of servers has eight places,
# and a killed server's place is taken back only by a server of the same name, while two suites
# running at once on the machine must not talk to each other's server.
source "$(dirname "$0")/../../scripts/services.sh"
if [ -n "${QUILLOTRON_E2E_JACK_SERVER:-}" ]; then
    export JACK_DEFAULT_SERVER="$QUILLOTRON_E2E_JACK_SERVER"
else
    quillotron_take_jack_name quillotron-e2e || { echo "FAIL: no JACK server name free"; exit 1; }
    export JACK_DEFAULT_SERVER="$QUILLOTRON_JACK_NAME"
fi
export JACK_NO_AUDIO_RESERVATION=1
start_jackd() {
    jackd --no-realtime -d dummy -r "$rate" -p 64 >>"$scratch/jackd.log" 2>&1 &
    jackd_pid=$!
    # jack_wait looks once a second; a client that connects, or fails to, answers in milliseconds.
    until_deadline timeout 5 jack_lsp || { echo "the JACK server did not start: $(tail -5 "$scratch/jackd.log")"; return 1; }
}

#==================================================================================================
# The server, for either kind, and the script's requests to kill it and start it again.

start_server() { if [ "$server" = pipewire ]; then start_pipewire; else start_jackd; fi; }

kill_server() {
    if [ "$server" = pipewire ]; then
        kill_pipewire
    else
        kill -KILL "$jackd_pid" 2>/dev/null
        wait "$jackd_pid" 2>/dev/null
        jackd_pid=""
    fi
}

stop_script() {
    [ -n "$script_pid" ] || return 0
    pkill -TERM -P "$script_pid" 2>/dev/null
    kill "$script_pid" 2>/dev/null
    wait "$script_pid" 2>/dev/null
}

# Started in this shell, not in a command substitution, so that the server stays its child.
if [ "$server" = pipewire ]; then
    start_pipewire_bus >"$scratch/server-start.txt" || { echo "FAIL: $(cat "$scratch/server-start.txt")"; exit 1; }
fi
start_server >"$scratch/server-start.txt" || { echo "FAIL: $(cat "$scratch/server-start.txt")"; exit 1; }

# The script runs beside a loop that serves its requests (server_control.sh writes them into a FIFO
# and reads the answer from another) until it ends, and says so through the same FIFO.
QUILLOTRON_E2E_SERVER_CONTROL="$(cd "$(dirname "$0")" && pwd)/server_control.sh"
export QUILLOTRON_E2E_SERVER="$server" QUILLOTRON_E2E_SERVER_CONTROL
export QUILLOTRON_E2E_SERVER_REQUESTS="$scratch/server-requests" QUILLOTRON_E2E_SERVER_ANSWERS="$scratch/server-answers"
mkfifo "$QUILLOTRON_E2E_SERVER_REQUESTS" "$QUILLOTRON_E2E_SERVER_ANSWERS"
# Held open both ways: a writer never waits for the loop, and the loop never reads an end.
exec {requests}<>"$QUILLOTRON_E2E_SERVER_REQUESTS"
( "$@" {requests}>&-; echo "ended $?" >&"$requests" ) &
script_pid=$!

while read -r -u "$requests" request status; do
    case "$request" in
        ended) wait "$script_pid"; script_pid=""; exit "$status" ;;
        kill) kill_server; echo ok >"$QUILLOTRON_E2E_SERVER_ANSWERS" ;;
        start)
            if start_server >"$scratch/server-start.txt"; then
                echo ok >"$QUILLOTRON_E2E_SERVER_ANSWERS"
            else
                echo "failed: $(cat "$scratch/server-start.txt")" >"$QUILLOTRON_E2E_SERVER_ANSWERS"
            fi ;;
        *) echo "failed: no such request: $request" >"$QUILLOTRON_E2E_SERVER_ANSWERS" ;;
    esac
done
