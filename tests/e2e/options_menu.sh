#!/usr/bin/env bash
# The Options menu and the Audio/MIDI settings dialog as a musician uses them with the mouse and the
# keyboard, and a system quit while either is open.
# Needs DISPLAY and a running JACK server (hermetic.sh). Arguments: app, instrument.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
trap 'xdotool mouseup 1 2>/dev/null; kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"

# Menu, dialog, Escape.
write_position 100 120
launch
open_menu
choose_audio_midi_settings
close_dialog_with_escape
sync_app
shown_now() { awk '$2 == "shown" { split($3, a, "="); shown[a[2]] = $4 } $2 == "hidden" { split($3, a, "="); delete shown[a[2]] } END { for (w in shown) print shown[w] }' "$channel/events" | sort | paste -sd' ' -; }
[ "$(shown_now)" = "kind=editor kind=main" ] || fail "windows left after the dialog closed: $(shown_now)"
kill -0 "$pid" || fail "the application ended with the dialog"
quit_with_sigterm
check_every_key_stored "after using the dialog"

# A system quit while the menu is open (the button still held).
write_position 100 120
launch
open_menu
quit_with_sigterm
xdotool mouseup 1
check_every_key_stored "with the menu open"

# A system quit while the dialog is open.
write_position 100 120
launch
open_menu
choose_audio_midi_settings
quit_with_sigterm
check_every_key_stored "with the dialog open"

echo "options menu: 1 passed, 0 failed"
