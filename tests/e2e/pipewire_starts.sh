#!/usr/bin/env bash
# Thirty starts in a row on PipeWire, each restoring recorded connections while the instrument
# reports a latency: PipeWire's libjack aborted about one such start in twenty when a latency was
# set while a connection was under way. Each start must reach "ready" with the recorded connections
# made again by the application; each quit must be clean.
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

# A first run records connections to the probe's ports and the server's playback ports, while the
# probe plays four notes through them. They run on the graph's clock: PipeWire 0.3.65's freewheel
# does not keep the probe's clients in step. The probe's verdict stands: every note it judged
# right, and one of the four at most set aside for an xrun around it.
instrument="$vst/Quillotron.so"
launch
QUILLOTRON_PROBE_REALTIME=1 timeout 60 "$probe" notes Quillotron 0 17 63 0 >"$work/notes.txt" 2>&1 ||
    fail "notes on the instrument: $(cat "$work/notes.txt")"
quit_with_sigterm
grep -q 'to="probe_capture:in_1"' "$settings" || fail "no connection to the probe was recorded"

# What each start must make again: the connections to the speakers (the probe has gone), as the
# record holds them.
read -r left right <<<"$(playback_ports | paste -sd' ' -)"
[ -n "$right" ] || fail "the server has no two playback ports: $(timeout 5 jack_lsp -p)"
grep -q "port=\"out_1\" to=\"$left\"" "$settings" && grep -q "port=\"out_2\" to=\"$right\"" "$settings" ||
    fail "the record does not hold the connections to $left and $right"
expected=("Quillotron:out_1>$left" "Quillotron:out_2>$right")

# True once the application has told that it made every expected connection from the record (a
# connection WirePlumber made would not count), and the graph holds them.
restored() {
    local made connection line
    made="$(grep ' jack-connections-restored ' "$channel/events" | while IFS= read -r line; do field "$line" made; done | tr ' ' '\n')"
    for connection in "${expected[@]}"; do
        grep -qxF "$connection" <<<"$made" || return 1
        timeout 5 jack_lsp -c "${connection%>*}" | grep -qxF "   ${connection#*>}" || return 1
    done
}

# The fixture reports a latency of 256 samples, which our ports pass on to JACK.
instrument="$vst/fixtures/QuillotronTimeRecorder.so"
export QUILLOTRON_FIXTURE_RECORD="$work/record.txt" QUILLOTRON_FIXTURE_LATENCY=256
for start in $(seq 1 30); do
    start_app
    wait_event 0 '^[0-9]+ ready ' "start $start"
    until_synced restored ||
        fail "start $start: the recorded connections were not made again: $(grep ' jack-connections-' "$channel/events"); $(timeout 5 jack_lsp -c)"
    quit_with_sigterm
done

echo "PipeWire starts: 1 passed, 0 failed (30 starts)"
