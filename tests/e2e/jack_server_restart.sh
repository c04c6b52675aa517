#!/usr/bin/env bash
# The JACK server dies while the application plays, and comes back: no crash, no hang, and the
# application reopens its device by itself. Runs its own JACK server, so that killing it harms no
# other test. Needs DISPLAY. Arguments: app, instrument.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
export JACK_DEFAULT_SERVER="quillotron-restart-$$"
export JACK_NO_AUDIO_RESERVATION=1
jackd_pid=""
pid=""
trap 'xdotool mouseup 1 2>/dev/null; kill "$pid" "$jackd_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

ports_connected() { jack_lsp -c 2>/dev/null | grep -A1 '^Quillotron:out_1$' | grep -q 'system:playback_1'; }

start_jack
XDG_CONFIG_HOME="$work/config" QUILLOTRON_PLUGIN_PATH="$instrument" "$app" --verbose >"$work/app.log" 2>&1 &
pid=$!

for i in $(seq 1 200); do ports_connected && break; sleep 0.1; done
ports_connected || fail "the application never played on JACK"

kill -KILL "$jackd_pid"
wait "$jackd_pid" 2>/dev/null
sleep 2
kill -0 "$pid" 2>/dev/null || fail "the application died with the JACK server: $(tail -5 "$work/app.log")"
[ -n "$(quillotron_shown_windows)" ] || fail "the window went away"

# The window still answers: the settings dialog opens on the lost device and closes again.
open_menu
choose_audio_midi_settings
close_dialog_with_escape
kill -0 "$pid" 2>/dev/null || fail "the application died in the settings dialog: $(tail -5 "$work/app.log")"

start_jack
back=""
for i in $(seq 1 20); do
    if ports_connected; then back=yes; break; fi
    sleep 0.1
done
[ -n "$back" ] || fail "the application did not reopen its device within 2 s of the server's return"

quit_with_sigterm
grep -q 'name="filterState"' "$work/config/Quillotron.settings" || fail "state not stored"

echo "JACK server restart: 1 passed, 0 failed"
