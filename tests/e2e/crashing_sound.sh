#!/usr/bin/env bash
# A stored sound that crashes the instrument when it is restored: the start that meets it dies, the
# next one comes up with the default sound, keeps the settings with that sound in a copy and says so
# once in a box, and the start after that is normal again. Needs DISPLAY and a running JACK server.
# Arguments: app, the fixture plug-in.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"

copies() { find "$work/config" -name 'Quillotron.settings*.before-crash' | wc -l; }
# The box is a second window of ours, made after the main window: X gives a client's windows
# rising ids.
box() {
    local shown
    shown="$(quillotron_shown_windows | sort -n)"
    [ "$(printf '%s\n' "$shown" | grep -c .)" -ge 2 ] && printf '%s\n' "$shown" | tail -n 1
}

# First run: the fixture saves the sound that will crash it.
QUILLOTRON_FIXTURE_SOUND=deadly launch
quit_with_sigterm
has_key filterState || fail "no sound stored"

# Second run: restoring that sound ends the process.
XDG_CONFIG_HOME="$work/config" QUILLOTRON_PLUGIN_PATH="$instrument" "$app" --verbose >"$work/app.log" 2>&1 &
pid=$!
for i in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the deadly sound did not end the start"
wait "$pid"
[ -f "$settings.starting" ] || fail "the start that died left no marker"

# Third run: the default sound, the copy kept, one box.
launch
wait_for box || fail "no box told of the start that died"
no_box() { [ -z "$(box)" ]; }
for attempt in 1 2 3; do
    type_key_into "$(box)" Return
    wait_for no_box && break
done
no_box || fail "the box did not close"
[ "$(copies)" -eq 1 ] || fail "expected one copy of the settings, found $(copies)"
grep -q 'name="filterState"' "$work/config/Quillotron.settings.before-crash" || fail "the copy holds no sound"
quit_with_sigterm
[ -f "$settings.starting" ] && fail "the marker stayed after a good start"

# Fourth run: normal, with the sound of the third.
launch
quit_with_sigterm
[ "$(copies)" -eq 1 ] || fail "a normal start made another copy"
has_key filterState || fail "no sound stored after a normal start"

echo "crashing sound: 1 passed, 0 failed"
