#!/usr/bin/env bash
# The JACK server dies while the application plays, and comes back: no crash, no hang, the
# application notices at once, and reopens its device by itself with the musician's connections. Runs its own JACK server, so that killing it harms no
# other test. Needs DISPLAY. Arguments: app, instrument.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
export JACK_DEFAULT_SERVER="quillotron-restart"
export JACK_NO_AUDIO_RESERVATION=1
jackd_pid=""
pid=""
trap 'xdotool mouseup 1 2>/dev/null; kill "$pid" "$jackd_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; tail -n 5 "$work/jackd.log" "$work/app.log" 2>/dev/null; exit 1; }

ports_connected() { jack_lsp -c 2>/dev/null | grep -A1 '^Quillotron:out_1$' | grep -q 'system:playback_1'; }

start_jack
XDG_CONFIG_HOME="$work/config" QUILLOTRON_PLUGIN_PATH="$instrument" "$app" --verbose >"$work/app.log" 2>&1 &
pid=$!

for i in $(seq 1 200); do ports_connected && break; sleep 0.1; done
ports_connected || fail "the application never played on JACK"

# The musician's own change: the second output into the left speaker too.
jack_disconnect Quillotron:out_2 system:playback_2
jack_connect Quillotron:out_2 system:playback_1
mine_connected() { jack_lsp -c 2>/dev/null | grep -A2 '^Quillotron:out_2$' | grep -q 'system:playback_1'; }
recorded() { grep -q 'port="out_2" to="system:playback_1"' "$work/config/Quillotron.settings" 2>/dev/null; }
wait_for recorded || fail "the musician's connection was not recorded"

noticed() { grep -q 'The JACK server has gone away' "$work/app.log"; }
kill -KILL "$jackd_pid"
wait "$jackd_pid" 2>/dev/null
lost_at="$(date +%s%N)"
wait_for noticed || fail "the application did not notice the server's departure"
echo "noticed the server's departure after $(( ($(date +%s%N) - lost_at) / 1000000 )) ms (polled every 100 ms)"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the application died with the JACK server: $(tail -5 "$work/app.log")"
[ -n "$(quillotron_shown_windows)" ] || fail "the window went away"

# The window still answers: the settings dialog opens on the lost device and closes again.
open_menu
choose_audio_midi_settings
close_dialog_with_escape
kill -0 "$pid" 2>/dev/null || fail "the application died in the settings dialog: $(tail -5 "$work/app.log")"

start_jack
# The goal is 1 s (about 0.2 s measured); the bound leaves room for a loaded machine.
back_at="$(date +%s%N)"
elapsed_ms() { echo $(( ($(date +%s%N) - back_at) / 1000000 )); }
until ports_connected && mine_connected; do
    [ "$(elapsed_ms)" -lt 2000 ] || fail "the application did not reopen its device within 2 s of the server's return"
    sleep 0.01
done
echo "ports and connections back $(elapsed_ms) ms after the server"
jack_lsp -c | grep -A2 '^Quillotron:out_2$' | grep -q 'system:playback_2' && fail "a connection the musician undid came back"

quit_with_sigterm
grep -q 'name="filterState"' "$work/config/Quillotron.settings" || fail "state not stored"

echo "JACK server restart: 1 passed, 0 failed"
