#!/usr/bin/env bash
# A start where no audio device can be opened (no JACK server, no sound card): the window opens with
# the instrument as always, and the application says why nothing can be heard and where to choose a
# device, on standard error and in one box that leaves the window running. With the server back,
# the next start opens it and says nothing of the kind. Needs DISPLAY and a JACK server to stop
# (hermetic.sh). Arguments: app, instrument.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"
told="no audio device could be opened (.*): nothing can be heard. Choose a device in Options > Audio/MIDI Settings."

kill_server
launch
event_after 0 '^[0-9]+ ready .* device=none device-open=0 ' >/dev/null || fail "a device at a start without one: $(event_after 0 '^[0-9]+ ready ')"
grep -q "^quillotron: $told\$" "$work/app.log" || fail "no word on standard error of the device that did not open: $(tail -n 20 "$work/app.log")"
wait_event 0 '^[0-9]+ shown id=[0-9]+ kind=box ' "a box telling that no device opened"
# The box leaves the message thread running: the application answers while it is up.
[[ "$(command_app state)" == instance=* ]] || fail "no answer while the box is up"
[ "$(command_app dismiss-box)" = ok ] || fail "the box could not be answered"
[ "$(grep -c ' shown id=[0-9]* kind=box ' "$channel/events")" -eq 1 ] || fail "more than one box"
quit_with_sigterm
echo "ok: no device at the start: told on standard error and in a box"

start_server
launch
wait_event 0 '^[0-9]+ ready .* device-open=1 ' "a start with the server back"
sync_app
grep -q ' kind=box ' "$channel/events" && fail "a box at a start whose device opened"
grep -q "no audio device could be opened" "$work/app.log" && fail "a word of no device at a start whose device opened"
quit_with_sigterm
echo "ok: the device back: nothing said"
echo "no device: 2 passed, 0 failed"
