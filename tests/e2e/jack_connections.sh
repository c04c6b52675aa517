#!/usr/bin/env bash
# The musician's JACK connections survive a restart: the first start connects the outputs to the
# machine's playback ports; what the musician changes with a patchbay is what the next start
# restores; a keyboard that is missing at the start is connected when it appears.
# Needs DISPLAY and a running JACK server (hermetic.sh). Arguments: app, the folder of the built plug-ins, the
# JACK probe.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2/Quillotron.so"
probe="$3"
work="$(mktemp -d)"
settings="$work/config/Quillotron.settings"
keyboard=""
trap 'kill "$pid" $keyboard 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# The server's two playback ports: system:playback_1 and _2 on JACK, nullsink:playback_FL and _FR
# on PipeWire.
read -r left right <<<"$(playback_ports | paste -sd' ' -)"
[ -n "$right" ] || fail "the server has no two playback ports: $(timeout 5 jack_lsp -p)"

# "out_1>system:playback_1 ..." for our ports, sorted.
connections() {
    timeout 5 jack_lsp -c 2>/dev/null | awk '/^[^ ]/ { port = $0 } /^ / { sub(/^ +/, ""); print port ">" $0 }' |
        grep '^Quillotron:' | sed 's/^Quillotron://' | sort | paste -sd' ' -
}

# Checked once the application has said it is done: its device opens with the connections made.
expect_connections() {
    [ "$(connections)" = "$1" ] || fail "$2: connections: '$(connections)', expected '$1'"
}

# Starts the probe as a keyboard and waits for it to say it is on the server.
start_keyboard() {
    "$probe" keyboard keys >"$work/keyboard.txt" 2>&1 &
    keyboard=$!
    keyboard_up() { grep -q '^keyboard: keys$' "$work/keyboard.txt"; }
    until_deadline keyboard_up || fail "the keyboard did not start: $(cat "$work/keyboard.txt")"
}

stop_keyboard() { kill "$keyboard"; wait "$keyboard" 2>/dev/null; keyboard=""; }

# The first start: the outputs go to the playback ports, in order.
launch
expect_connections "out_1>$left out_2>$right" "the first start"

# The musician plugs in a keyboard and both outputs into the left speaker; the application records
# it and saves it.
start_keyboard
since="$(mark)"
timeout 5 jack_connect keys:out Quillotron:midi_in
timeout 5 jack_disconnect Quillotron:out_2 "$right"
timeout 5 jack_connect Quillotron:out_2 "$left"
mine="midi_in>keys:out out_1>$left out_2>$left"
expect_connections "$mine" "the musician's patch"
recorded() { grep -q 'to="keys:out"' "$settings" && ! grep -q "to=\"$right\"" "$settings"; }
wait_saved "$since" recorded "the musician's connections recorded"
quit_with_sigterm

launch
expect_connections "$mine" "a start after the patch"
quit_with_sigterm

# Without the keyboard the rest comes back; the keyboard's connection waits for it.
stop_keyboard
launch
expect_connections "out_1>$left out_2>$left" "a start without the keyboard"
since="$(mark)"
start_keyboard
wait_event "$since" '^[0-9]+ jack-connections-restored made="?keys:out>Quillotron:midi_in"?$' "the keyboard appearing"
expect_connections "$mine" "the keyboard back"
quit_with_sigterm

echo "JACK connections: 1 passed, 0 failed"
