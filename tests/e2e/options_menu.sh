#!/usr/bin/env bash
# The Options menu and the Audio/MIDI settings dialog as a musician uses them with the mouse and the
# keyboard, and a system quit while either is open.
# Needs DISPLAY and a running JACK server (scripts/test starts both). Arguments: app, instrument.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
trap 'xdotool mouseup 1 2>/dev/null; kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"

check_quit_stored_everything() {
    for k in audioSetup shouldMuteInput filterState windowX windowY; do
        has_key "$k" || fail "key $k not stored after a quit $1"
    done
}

# Menu, dialog, Escape.
write_position 100 120
launch
open_menu
choose_audio_midi_settings
close_dialog_with_escape
[ "$(quillotron_shown_windows | wc -l)" -eq 1 ] || fail "windows left after the dialog closed: $(quillotron_shown_windows)"
kill -0 "$pid" || fail "the application ended with the dialog"
quit_with_sigterm
check_quit_stored_everything "after using the dialog"

# A system quit while the menu is open (the button still held).
write_position 100 120
launch
open_menu
quit_with_sigterm
xdotool mouseup 1
check_quit_stored_everything "with the menu open"

# A system quit while the dialog is open.
write_position 100 120
launch
open_menu
choose_audio_midi_settings
quit_with_sigterm
check_quit_stored_everything "with the dialog open"

echo "options menu: 1 passed, 0 failed"
