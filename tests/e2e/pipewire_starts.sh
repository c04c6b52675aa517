#!/usr/bin/env bash
# Thirty starts in a row on PipeWire, each restoring recorded connections while the instrument
# reports a latency: PipeWire's libjack aborted about one such start in twenty when a latency was
# set while a connection was under way. Each start must reach "ready"; each quit must be clean.
# Needs DISPLAY and PipeWire (hermetic.sh --pipewire). Arguments: app, the folder of the built
# plug-ins, the JACK probe.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
vst="$2"
probe="$3"
work="$(mktemp -d)"
settings="$work/config/Quillotron.settings"
trap 'kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# A first run records connections to the probe's ports and the server's playback ports.
instrument="$vst/Quillotron.so"
launch
timeout 60 "$probe" notes Quillotron 0 >"$work/notes.txt" 2>&1 || fail "notes on the instrument: $(cat "$work/notes.txt")"
quit_with_sigterm
grep -q 'to="probe_capture:in_1"' "$settings" || fail "no connection to the probe was recorded"

# The fixture reports a latency of 256 samples, which our ports pass on to JACK.
instrument="$vst/fixtures/QuillotronTimeRecorder.so"
export QUILLOTRON_FIXTURE_RECORD="$work/record.txt" QUILLOTRON_FIXTURE_LATENCY=256
for start in $(seq 1 30); do
    start_app
    wait_event 0 '^[0-9]+ ready ' "start $start"
    quit_with_sigterm
done

echo "PipeWire starts: 1 passed, 0 failed (30 starts)"
