#!/usr/bin/env bash
# A plug-in whose editor takes over X error handling as GTK does (any X error ends the process), on
# a display without a window manager, where JUCE's own requests provoke X errors at every move of
# the window (its minimised check asks for WM_STATE, an atom that exists only with a window
# manager). The application puts JUCE's handlers back, keeps running and quits cleanly.
# Needs DISPLAY and a running JACK server. Arguments: app, the fixture plug-in.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"

# The first error comes during the start itself: JUCE asks for WM_STATE while it sizes the window
# around the editor, which has just opened and installed its handler.
launch
grep -q "Opening VST UI" "$work/app.log" || fail "the fixture's editor did not open: $(cat "$work/app.log")"

main="$(quillotron_shown_windows | head -n 1)"
for x in 150 200 250; do
    xdotool windowmove "$main" "$x" 140
done

# The quit request is read after the moves that came before it; an X error on the way ends the
# process with status 1, which the quit reports.
quit_with_sigterm
echo "X error handlers: 1 passed, 0 failed"
