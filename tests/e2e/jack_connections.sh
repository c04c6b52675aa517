#!/usr/bin/env bash
# The musician's JACK connections survive a restart: the first start connects the outputs to the
# machine's playback ports; what the musician changes with a patchbay is what the next start
# restores; a keyboard that is missing at the start is connected when it appears.
# Needs DISPLAY and a running JACK server. Arguments: app, the folder of the built plug-ins, the
# JACK probe.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2/Quillotron.so"
probe="$3"
work="$(mktemp -d)"
settings="$work/config/Quillotron.settings"
keyboard=""
trap 'kill "$pid" $keyboard 2>/dev/null; rm -rf "$work"' EXIT

# "out_1>system:playback_1 ..." for our ports, sorted.
connections() {
    timeout 5 jack_lsp -c 2>/dev/null | awk '/^[^ ]/ { port = $0 } /^ / { sub(/^ +/, ""); print port ">" $0 }' |
        grep '^Quillotron:' | sed 's/^Quillotron://' | sort | paste -sd' ' -
}

expect_connections() {
    local i
    for i in $(seq 1 30); do
        [ "$(connections)" = "$1" ] && return 0
        sleep 0.1
    done
    fail "connections: '$(connections)', expected '$1'"
}

start_keyboard() {
    "$probe" keyboard keys >/dev/null 2>&1 &
    keyboard=$!
    local i
    for i in $(seq 1 50); do timeout 5 jack_lsp 2>/dev/null | grep -q '^keys:out$' && return 0; sleep 0.1; done
    fail "the keyboard did not start"
}

stop_keyboard() { kill "$keyboard"; wait "$keyboard" 2>/dev/null; keyboard=""; }

# The first start: the outputs go to the playback ports, in order.
launch
expect_connections "out_1>system:playback_1 out_2>system:playback_2"

# The musician plugs in a keyboard and both outputs into the left speaker.
start_keyboard
timeout 5 jack_connect keys:out Quillotron:midi_in
timeout 5 jack_disconnect Quillotron:out_2 system:playback_2
timeout 5 jack_connect Quillotron:out_2 system:playback_1
mine="midi_in>keys:out out_1>system:playback_1 out_2>system:playback_1"
expect_connections "$mine"
recorded() { grep -q 'to="keys:out"' "$settings" && ! grep -q 'to="system:playback_2"' "$settings"; }
wait_for recorded || fail "the musician's connections were not recorded"
quit_with_sigterm

launch
expect_connections "$mine"
quit_with_sigterm

# Without the keyboard the rest comes back; the keyboard's connection waits for it.
stop_keyboard
launch
expect_connections "out_1>system:playback_1 out_2>system:playback_1"
start_keyboard
expect_connections "$mine"
quit_with_sigterm

echo "JACK connections: 1 passed, 0 failed"
