#!/usr/bin/env bash
# Runs one end-to-end script on an X display and a JACK server of its own, so that nothing a script
# leaves behind (a window, a port, a held key) can reach the next: Xvfb, openbox when asked for,
# and a JACK server on the dummy backend, all ended and waited for when the script ends.
# Arguments: [--openbox] [--scale N] the script, then its own arguments. --scale N announces a desktop
# at N times the size (XSETTINGS, as GNOME does, through xsettingsd); the script may change it with
# desktop_scale N.
# --rate N runs the server at N Hz: 44100, 48000 (the default) or 96000.
set -uo pipefail

window_manager="" scale="" rate=48000
while true; do
    case "${1:-}" in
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

scratch="$(mktemp -d)"
xvfb_pid="" wm_pid="" jackd_pid="" xsettings_pid=""

stop_all() {
    local p
    for p in $jackd_pid $xsettings_pid $wm_pid $xvfb_pid; do kill "$p" 2>/dev/null; done
    for p in $jackd_pid $xsettings_pid $wm_pid $xvfb_pid; do wait "$p" 2>/dev/null; done
    rm -rf "$scratch"
}
trap stop_all EXIT
trap "exit 143" TERM INT HUP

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

# A fixed name: JACK's registry of servers has eight places, and a killed server's place is taken
# back only by a server of the same name. The suite runs one script at a time.
export JACK_DEFAULT_SERVER="${QUILLOTRON_E2E_JACK_SERVER:-quillotron-e2e}"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -d dummy -r "$rate" -p 64 >"$scratch/jackd.log" 2>&1 &
jackd_pid=$!
# jack_wait looks once a second; a client that connects, or fails to, answers in milliseconds.
until_deadline timeout 5 jack_lsp || { echo "FAIL: the JACK server did not start: $(cat "$scratch/jackd.log")"; exit 1; }

"$@"
