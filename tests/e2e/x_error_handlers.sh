#!/usr/bin/env bash
# A plug-in whose editor takes over X error handling as GTK does (any X error ends the process):
# first through XSetErrorHandler, which the program answers, then through libX11's own setter,
# which only putting JUCE's handlers back undoes. The fixture makes an X error after each, and on
# a display without a window manager JUCE's own requests make more at every move of the window
# (its minimised check asks for WM_STATE, an atom that exists only with a window manager). The
# application survives them all and quits cleanly. Needs DISPLAY and a running JACK server
# (hermetic.sh). Arguments: app, the fixture plug-in.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"

# The fixture tells on standard error what it did and which of its X errors it survived.
fixture_said() { grep -qF "XErrorExit fixture: $1" "$work/app.log"; }
wait_fixture() {
    until_deadline fixture_said "$1" && return 0
    kill -0 "$pid" 2>/dev/null || { wait_for_exit "$pid"; fail "$2: the application ended, status $exit_status: $(tail -n 20 "$work/app.log")"; }
    fail "$2: the fixture never said \"$1\": $(tail -n 20 "$work/app.log")"
}

# The editor opens during the start and makes its first error at once; without a window manager,
# JUCE asks for WM_STATE as it sizes the window around the editor, too.
export QUILLOTRON_FIXTURE_REPLACE_X_HANDLERS="$work/replace-handlers"
launch
grep -q "Opening VST UI" "$work/app.log" || fail "the fixture's editor did not open: $(cat "$work/app.log")"
wait_fixture "made an X error as the editor opened" "an X error after the fixture set its handler through XSetErrorHandler"

# A handler set past the program is in force until the application puts JUCE's back (500 ms at the
# most). Without a window manager JUCE itself makes an X error at every tick of the editor's timer
# (its visibility check asks for WM_STATE), which no application can keep from meeting that
# handler; so this is asked for under a window manager only, where the fixture's error is the only
# one. The bare run still catches a program that lets XSetErrorHandler through: the fixture's error
# as the editor opens and JUCE's at every tick would end it.
if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    touch "$work/replace-handlers"
    wait_fixture "replaced the X error handler through libX11's own setter" "the fixture's handler set past the program"
    wait_fixture "made an X error after its handler was replaced" "an X error once JUCE's handlers were put back"
fi

# Each move reaches the application, which answers it with requests that provoke the errors.
for x in 150 200 250; do
    since="$(mark)"
    xdotool windowmove "$main_xid" "$x" 140
    wait_event "$since" "^[0-9]+ moved id=$main bounds=$x,140," "the move to $x,140"
done

# An X error under the fixture's handler would have ended the process with status 1, which the quit
# reports.
sync_app
quit_with_sigterm
echo "X error handlers: 1 passed, 0 failed"
