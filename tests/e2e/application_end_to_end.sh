#!/usr/bin/env bash
# The application as a musician meets it: started on a JACK server, shown on an X display, quit by
# the system (SIGTERM), and started again where it left off.
# Needs DISPLAY and a running JACK server (hermetic.sh). Arguments: app, instrument.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
trap 'xdotool mouseup 1 2>/dev/null; kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"

# Where the X server shows the main window: the application's account of its place is checked
# against the screen's once.
on_screen_at() {
    local position
    position="$(xwininfo -id "$main_xid" | sed -n 's/^ *Absolute upper-left [XY]: *//p' | paste -sd, -)"
    [ "$position" = "$1" ] || fail "$2: the X server shows the window at $position, not $1"
}

# First run: a saved position, no saved instrument state.
write_position 100 120

launch
[ "$(timeout 5 jack_lsp | grep -c '^Quillotron:out_')" -eq 2 ] || fail "expected two JACK outputs: $(timeout 5 jack_lsp)"
wait_main_window_at 100,120 "at the saved position"
on_screen_at 100,120 "at the saved position"
quit_with_sigterm

check_every_key_stored "at a quit"
[ "$(key "$key_windowX")" = 100 ] && [ "$(key "$key_windowY")" = 120 ] || fail "position not stored"
first_state="$(key "$key_filterState")"
[ -n "$first_state" ] || fail "empty instrument state"

# Second run: same place, same instrument state.
launch
wait_main_window_at 100,120 "the second run"
on_screen_at 100,120 "the second run"
quit_with_sigterm
[ "$(key "$key_filterState")" = "$first_state" ] || fail "instrument state changed across a restart"

# Third run: quit while the musician is dragging one of the instrument's knobs (the instrument is
# between the start and the end of a gesture).
launch
press_and_drag_first_knob
quit_with_sigterm
xdotool mouseup 1 2>/dev/null
[ "$(key "$key_filterState")" != "$first_state" ] || fail "the drag did not reach the stored sound"
check_every_key_stored "after a quit during a drag"

# Fourth run: a settings file on which JUCE's parser once looped for ever, so that the start never
# ended and SIGTERM went unanswered. It is moved aside as it was, and the application starts with
# defaults.
found='<PROPERTIES><?>TIES><?>LU>;</VRTIAS>'
printf '%s' "$found" >"$settings"
launch
quit_with_sigterm
[ "$(cat "$settings.unreadable" 2>/dev/null)" = "$found" ] || fail "the unreadable file was not kept as it was"
check_every_key_stored "after starting from an unreadable file"

echo "application end to end: 1 passed, 0 failed"
