#!/usr/bin/env bash
# A plug-in whose editor takes over X error handling as GTK does (any X error ends the process), on
# a display without a window manager, where JUCE's own requests provoke X errors at every move of
# the window (its minimised check asks for WM_STATE, an atom that exists only with a window
# manager). The application puts JUCE's handlers back, keeps running and quits cleanly.
# Needs DISPLAY and a running JACK server (hermetic.sh). Arguments: app, the fixture plug-in.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"

# The first error comes during the start itself: JUCE asks for WM_STATE while it sizes the window
# around the editor, which has just opened and installed its handler.
launch
grep -q "Opening VST UI" "$work/app.log" || fail "the fixture's editor did not open: $(cat "$work/app.log")"

# Each move reaches the application, which answers it with requests that provoke the errors.
for x in 150 200 250; do
    since="$(mark)"
    xdotool windowmove "$main_xid" "$x" 140
    wait_event "$since" "^[0-9]+ moved id=$main bounds=$x,140," "the move to $x,140"
done

# An X error on the way would have ended the process with status 1, which the quit reports.
sync_app
quit_with_sigterm
echo "X error handlers: 1 passed, 0 failed"
