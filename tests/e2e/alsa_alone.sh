#!/usr/bin/env bash
# A desktop without JACK: PipeWire, with its ALSA plug-in as the default ALSA device, and no JACK
# server anywhere the application can reach. At its first start the application must open the
# default ALSA output, PipeWire's, and keep its stream running into the default sink; a note from
# its MIDI input must sound there at its pitch (A4 within 0.2 % of 440 Hz, heard on the sink's
# monitor). Needs DISPLAY and PipeWire (hermetic.sh --pipewire).
# Arguments: app, instrument, the pitch tool (quillotron_monitor_pitch).
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
pitch="$3"
work="$(mktemp -d)"
settings="$work/config/Quillotron.settings"
recorder_pid="" listener_pid=""
trap 'kill "$pid" $recorder_pid $listener_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# PipeWire's ALSA plug-in as the default device, for the application alone: its configuration folder
# is the script's, and ALSA reads asoundrc there after every other file, the machine's included.
pipewire_default=/usr/share/alsa/alsa.conf.d/99-pipewire-default.conf
[ -f "$pipewire_default" ] || fail "PipeWire's ALSA plug-in is not installed (pipewire-alsa)"
mkdir -p "$work/config/alsa"
echo "<$pipewire_default>" >"$work/config/alsa/asoundrc"

# No JACK for the application: hermetic.sh --pipewire puts PipeWire's libjack on the loader's path
# for every program; without it the application loads JACK 2's, whose server (JACK_DEFAULT_SERVER,
# a name hermetic.sh holds and never starts here) does not run, and which never starts one.
without_pipewire_jack="$(tr ':' '\n' <<<"${LD_LIBRARY_PATH:-}" | grep -v 'pipewire-0.3/jack' | paste -sd: -)"
launch LD_LIBRARY_PATH="$without_pipewire_jack"
! grep -q 'pipewire-0.3/jack' "/proc/$pid/maps" || fail "the application loaded PipeWire's libjack"

# Chosen at the first start, with nothing stored: ALSA's default output, PipeWire's, open.
ready="$(event_after 0 '^[0-9]+ ready ')"
[ "$(field "$ready" device-type)" = ALSA ] && [ "$(field "$ready" device-open)" = 1 ] &&
    [ "$(field "$ready" device)" = "Default ALSA Output (currently PipeWire Media Server)" ] ||
    fail "not PipeWire's ALSA output at the start: $ready"
wait_event 0 '^[0-9]+ audio-started ' "the ALSA stream starting"

# The graph as PipeWire holds it: the application's stream running, and linked into the sink. Its
# node is the one made by the application's process, as PipeWire knows its client.
graph() { timeout 5 pw-dump >"$work/graph.json" 2>/dev/null; }
node_of_pid() {
    jq -r --arg pid "$1" '[ .[] | select(.type == "PipeWire:Interface:Client" and (.info.props["application.process.id"] | tostring) == $pid) | .id ] as $clients
        | .[] | select(.type == "PipeWire:Interface:Node" and (.info.props["client.id"] as $c | $clients | index($c))) | .id' "$work/graph.json" | head -n 1
}
node_named() {
    jq -r --arg name "$1" '.[] | select(.type == "PipeWire:Interface:Node" and .info.props["node.name"] == $name) | .id' "$work/graph.json" | head -n 1
}
# Active links from one node to another, by id.
active_links() {
    jq --argjson from "$1" --argjson to "$2" '[ .[] | select(.type == "PipeWire:Interface:Link" and .info["output-node-id"] == $from
        and .info["input-node-id"] == $to and .info.state == "active") ] | length' "$work/graph.json"
}
stream_plays_into_sink() {
    graph || return 1
    local stream sink
    stream="$(node_of_pid "$pid")" sink="$(node_named nullsink)"
    [ -n "$stream" ] && [ -n "$sink" ] || return 1
    jq -e --argjson id "$stream" '.[] | select(.id == $id) | .info.state == "running"' "$work/graph.json" >/dev/null &&
        [ "$(active_links "$stream" "$sink")" -ge 2 ]
}
until_deadline stream_plays_into_sink ||
    fail "the application's stream is not running into the sink: $(jq -c '[ .[] | select(.type == "PipeWire:Interface:Node") | { id, state: .info.state, props: (.info.props | { "node.name", "client.id", "media.class" }) } ]' "$work/graph.json" 2>/dev/null); links: $(timeout 5 pw-link -l 2>&1)"

# The sink's monitor, recorded and heard as it is recorded: the listener waits for the first sound
# and measures it.
exec {recording}< <(exec pw-record --target nullsink -P '{ stream.capture.sink = true node.name = quillotron-monitor }' \
    --format f32 --rate 48000 --channels 2 - 2>"$work/recorder.log")
recorder_pid=$!
"$pitch" 48000 2 <&"$recording" >"$work/pitch.txt" 2>&1 &
listener_pid=$!
exec {recording}<&-
recorder_listens() {
    graph || return 1
    local sink recorder
    sink="$(node_named nullsink)" recorder="$(node_named quillotron-monitor)"
    [ -n "$sink" ] && [ -n "$recorder" ] && [ "$(active_links "$sink" "$recorder")" -ge 2 ]
}
until_deadline recorder_listens || fail "the recorder was not linked to the sink's monitor: $(timeout 5 pw-link -l 2>&1); $(cat "$work/recorder.log")"

# A4, once, as an ALSA keyboard would send it.
answer="$(command_app "midi 90 45 64")"
[ "$answer" = ok ] || fail "the note-on was not taken: $answer"
wait_for_exit "$listener_pid" || fail "nothing measurable on the sink's monitor within $(deadline_seconds) s"
listener_pid=""
[ "$exit_status" -eq 0 ] || fail "the note was not heard on the sink's monitor: $(cat "$work/pitch.txt")"
cat "$work/pitch.txt"
heard="$(sed -n 's/^median \([0-9.]*\) Hz$/\1/p' "$work/pitch.txt")"
awk -v f="$heard" 'BEGIN { d = f / 440 - 1; exit ! (f != "" && d < 0.002 && d > -0.002) }' ||
    fail "A4 sounded at ${heard:-no pitch} Hz on the sink's monitor, not 440 Hz within 0.2 %"

answer="$(command_app "midi 80 45 00")"
[ "$answer" = ok ] || fail "the note-off was not taken: $answer"
quit_with_sigterm

echo "ALSA alone: 1 passed, 0 failed"
