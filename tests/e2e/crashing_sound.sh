#!/usr/bin/env bash
# A stored sound that crashes the instrument when it is restored: the start that meets it dies, the
# next one comes up with the default sound, keeps the settings with that sound in a copy and says so
# once in a box, and the start after that is normal again. Needs DISPLAY and a running JACK server (hermetic.sh).
# Arguments: app, the fixture plug-in.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"

copies() { find "$work/config" -name 'Quillotron.settings*.before-crash' | wc -l; }

# First run: the fixture saves the sound that will crash it.
launch QUILLOTRON_FIXTURE_SOUND=deadly
quit_with_sigterm
has_key "$key_filterState" || fail "no sound stored"
deadly="$(key "$key_filterState")"

# Second run: restoring that sound ends the process, as the fixture ends it: abort(), so SIGABRT
# (128 + 6), after its own line. Any other death of the start (an exit, another crash) would leave
# the same marker and the same third run, and must not pass for this one.
start_app
wait_for_exit "$pid" || fail "the deadly sound did not end the start"
[ "$exit_status" -eq 134 ] || fail "the start with the deadly sound ended with status $exit_status, not by SIGABRT (134): $(tail -n 20 "$work/app.log")"
grep -q "CrashingSound fixture: restoring the deadly sound" "$work/app.log" ||
    fail "the start did not die restoring the deadly sound: $(tail -n 20 "$work/app.log")"
event_after 0 '^[0-9]+ ready ' >/dev/null && fail "the start with the deadly sound got as far as ready"
[ -f "$settings.starting" ] || fail "the start that died left no marker"
[ "$(cat "$settings.starting")" = "$pid" ] || fail "the marker holds process $(cat "$settings.starting"), not the start that died ($pid)"

# Third run: the default sound, the copy kept, one box.
launch
wait_event 0 '^[0-9]+ shown id=[0-9]+ kind=box ' "a box telling of the start that died"
box="$(field "$event" id)"
since="$(mark)"
[ "$(command_app dismiss-box)" = ok ] || fail "no box to answer"
wait_event "$since" "^[0-9]+ hidden id=$box\$" "the box closing"
sync_app
[ "$(grep -c ' shown id=[0-9]* kind=box ' "$channel/events")" -eq 1 ] || fail "more than one box"
[ "$(copies)" -eq 1 ] || fail "expected one copy of the settings, found $(copies)"
# The copy holds the sound that crashed, and the start the default one: its own, stored at its quit.
kept="$(settings="$work/config/Quillotron.settings.before-crash" key "$key_filterState")"
[ "$kept" = "$deadly" ] || fail "the copy does not hold the sound that crashed: '${kept:0:40}...'"
quit_with_sigterm
played="$(key "$key_filterState")"
[ -n "$played" ] && [ "$played" != "$deadly" ] || fail "the start after the crash did not play the default sound"
[ -f "$settings.starting" ] && fail "the marker stayed after a good start"

# Fourth run: normal, with the sound of the third.
launch
sync_app
grep -q ' kind=box ' "$channel/events" && fail "a box at a normal start"
quit_with_sigterm
[ "$(copies)" -eq 1 ] || fail "a normal start made another copy"
has_key "$key_filterState" || fail "no sound stored after a normal start"

echo "crashing sound: 1 passed, 0 failed"
