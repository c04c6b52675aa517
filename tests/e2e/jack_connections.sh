#!/usr/bin/env bash
# The musician's JACK connections survive a restart: the first start connects the outputs to the
# machine's playback ports; what the musician changes with a patchbay is what the next start
# restores; a keyboard that is missing at the start is connected when it appears. A keyboard
# plugged in while it plays, or there at a later start, is connected within a second, under the
# names the bridges give their ports; one the musician disconnected stays so, replugged under
# another number and at the next start. A program that stops for 5 s and stays gets its connections
# back when it runs again (JACK 2 only), and a disconnection stays when a port appears right after it.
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
program=""
usb=()
trap 'kill "$pid" $keyboard $program "${usb[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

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

# The musician plugs in a keyboard, moves out_2 to the left speaker and adds out_1 to the right one,
# so that one port has two connections; the application records it and saves it.
start_keyboard
since="$(mark)"
timeout 5 jack_connect keys:out Quillotron:midi_in
timeout 5 jack_disconnect Quillotron:out_2 "$right"
timeout 5 jack_connect Quillotron:out_2 "$left"
timeout 5 jack_connect Quillotron:out_1 "$right"
mine="midi_in>keys:out out_1>$left out_1>$right out_2>$left"
expect_connections "$mine" "the musician's patch"
recorded() {
    grep -q 'to="keys:out"' "$settings" && grep -q "port=\"out_1\" to=\"$right\"" "$settings" &&
        ! grep -q "port=\"out_2\" to=\"$right\"" "$settings"
}
wait_saved "$since" recorded "the musician's connections recorded"
quit_with_sigterm

launch
expect_connections "$mine" "a start after the patch"
quit_with_sigterm

# Without the keyboard the rest comes back; the keyboard's connection waits for it.
stop_keyboard
launch
expect_connections "out_1>$left out_1>$right out_2>$left" "a start without the keyboard"
since="$(mark)"
start_keyboard
wait_event "$since" '^[0-9]+ jack-connections-restored made="?keys:out>Quillotron:midi_in"?$' "the keyboard appearing"
expect_connections "$mine" "the keyboard back"
quit_with_sigterm

stop_keyboard

# Another program, as a recording program or a DAW is: the probe's client "rec", which runs the
# command lines it is sent one after the other, with no wait between two commands of a line.
start_program() {
    mkfifo "$work/rec.in"
    "$probe" program rec in_1 in_2 <"$work/rec.in" >"$work/rec.txt" 2>&1 &
    program=$!
    exec {program_in}>"$work/rec.in"
    program_up() { grep -q '^program: rec$' "$work/rec.txt"; }
    until_deadline program_up || fail "the program did not start: $(cat "$work/rec.txt")"
}
# Sends a command line; tell_program also waits until the program has run it.
send_program() { echo "$1" >&"$program_in"; }
program_said() { grep -qxF "$1" "$work/rec.txt"; }
tell_program() {
    local line="$1"
    send_program "$line"
    answered() { program_said "done: $line" || grep -q '^failed: ' "$work/rec.txt"; }
    until_deadline answered && program_said "done: $line" || fail "the program did not run '$line': $(tail -n 3 "$work/rec.txt")"
}
# Our connections as they are: the musician's patch and these.
with() { printf '%s\n' $mine "$@" | grep -v '^midi_in>keys:out$' | sort | paste -sd' ' -; }
# The number of an event line.
number() { cut -d' ' -f1 <<<"$1"; }

start_program
launch
since="$(mark)"
tell_program "connect Quillotron:out_1 rec:in_1; connect Quillotron:out_2 rec:in_2"
recorded() { grep -q 'to="rec:in_1"' "$settings" && grep -q 'to="rec:in_2"' "$settings"; }
wait_saved "$since" recorded "the connections to the program recorded"

# It stops for 5 s and stays, as a recording program between takes or a DAW whose engine is
# stopped. JACK 2 takes its connections away and refuses to connect its ports meanwhile; when it
# runs again, its connections are made again. PipeWire's libjack tells nothing of such a stop, which
# there looks like the musician disconnecting the program, and is kept as such.
if [ "${QUILLOTRON_E2E_SERVER:-jackd}" != pipewire ]; then
    since="$(mark)"
    send_program "deactivate-for 5000"
    wait_event "$since" '^[0-9]+ jack-connections-(kept reason=inactive |recorded$)' "the program stopping"
    [ "$(field "$event" connections)" = "out_1>rec:in_1 out_2>rec:in_2" ] ||
        fail "the program stopping: not kept as the connections of an inactive program: $event"
    # Its ports are not connected while it stays stopped (JACK would refuse them, and a refused
    # connection is tried again within 2 s); when it runs again, JACK tells of each of its ports
    # in turn, and each may have its own restore.
    restored_since() {
        awk -v m="$1" '$1 > m && $2 == "jack-connections-restored"' "$channel/events" |
            while IFS= read -r line; do field "$line" made; done | tr ' ' '\n' | sort | paste -sd' ' -
    }
    both_restored() {
        ! event_after "$since" '^[0-9]+ jack-connections-refused ' &&
            [ "$(restored_since "$since")" = "Quillotron:out_1>rec:in_1 Quillotron:out_2>rec:in_2" ]
    }
    until_synced both_restored ||
        fail "the program running again: made '$(restored_since "$since")'; $(event_after "$since" '^[0-9]+ jack-connections-refused ')"
    expect_connections "$(with out_1\>rec:in_1 out_2\>rec:in_2)" "the program running again"
    last_restore="$(awk '$2 == "jack-connections-restored" { n = $1 } END { print n }' "$channel/events")"
    wait_event "$last_restore" '^[0-9]+ jack-connections-looked$' "the application looking at the connections made again"
else
    echo "PipeWire: a program's stop is not told apart from a disconnection; not checked"
fi

# The musician disconnects out_1 from the program, which at once makes a port appear whose
# connection the record keeps: the disconnection stays, though the record has not yet seen it when
# the port's connection is made again.
since="$(mark)"
tell_program "unregister in_2"
wait_event "$since" '^[0-9]+ jack-connections-kept reason=missing connections="?out_2>rec:in_2"?$' "the program's port going"
# The end of that look, which may record its own change before it.
wait_event "$(number "$event")" '^[0-9]+ jack-connections-looked$' "the application looking at the port gone"
since="$(mark)"
tell_program "disconnect Quillotron:out_1 rec:in_1; register in_2"
wait_event "$since" '^[0-9]+ jack-connections-restored ' "the program's port back"
restored="$event"
[ "$(field "$restored" made)" = "Quillotron:out_2>rec:in_2" ] || fail "a port back: the musician's disconnection undone: $restored"
wait_event "$since" '^[0-9]+ jack-connections-recorded' "the musician's disconnection"
[ "$(number "$event")" -gt "$(number "$restored")" ] ||
    fail "the record saw the disconnection before the port appeared: nothing judged ($event before $restored)"
expect_connections "$(with out_2\>rec:in_2)" "the musician's disconnection and the port back"
disconnection_recorded() { ! grep -q 'to="rec:in_1"' "$settings" && grep -q 'to="rec:in_2"' "$settings"; }
wait_saved "$since" disconnection_recorded "the musician's disconnection recorded"
quit_with_sigterm

launch
expect_connections "$(with out_2\>rec:in_2)" "a start after the musician's disconnection"
quit_with_sigterm
kill "$program"
wait "$program" 2>/dev/null
program=""
exec {program_in}>&-

# Keyboards as a bridge shows them: physical ports, named by a2jmidid (the ALSA client number in
# brackets changes with the plug order) or by PipeWire's MIDI bridge.
within_ms=$((1000 * ${QUILLOTRON_E2E_TIME_SCALE:-1}))

# plug_in <file> <client> <port>: a physical keyboard, up on the server; its pid in $plugged.
plug_in() {
    "$probe" keyboard "$2" "$3" physical >"$work/$1.txt" 2>&1 &
    plugged=$!
    usb+=("$plugged")
    up() { grep -q '^keyboard: ' "$work/$1.txt"; }
    until_deadline up "$1" || fail "the keyboard $2:$3 did not start: $(cat "$work/$1.txt")"
}
unplug() { kill "$1"; wait "$1" 2>/dev/null; }

# Waits for the keyboard to see its port connected, and holds that to the second.
connected_within_a_second() {
    seen() { grep -q '^keyboard connected after ' "$work/$1.txt"; }
    until_deadline seen "$1" || fail "$2: never connected: $(connections)"
    local ms
    ms="$(sed -n 's/^keyboard connected after \([0-9]*\) ms$/\1/p' "$work/$1.txt")"
    [ "$ms" -le "$within_ms" ] || fail "$2: connected after $ms ms, more than $within_ms"
}

has_connection() { timeout 5 jack_lsp -c Quillotron:midi_in | grep -qxF "   $1"; }

forms=("a2j|Keystation 49 [24] (capture): Keystation 49 MIDI 1|Keystation 49 [28] (capture): Keystation 49 MIDI 1"
       "Midi-Bridge|Keystation 49:(capture_0) Keystation 49 MIDI 1|Keystation 49:(capture_0) Keystation 49 MIDI 1")
for form in "${forms[@]}"; do
    IFS='|' read -r client first again <<<"$form"
    launch

    # Plugged in while it plays.
    since="$(mark)"
    plug_in keys1 "$client" "$first"
    keys1=$plugged
    wait_event "$since" '^[0-9]+ jack-keyboard-connected ' "$client: the keyboard plugged in"
    connected_within_a_second keys1 "$client: the keyboard plugged in"

    # The musician disconnects it; the choice is saved.
    since="$(mark)"
    timeout 5 jack_disconnect "$client:$first" Quillotron:midi_in
    disconnected() { grep -q 'DISCONNECTEDKEYBOARD' "$settings"; }
    wait_saved "$since" disconnected "$client: the musician's disconnection"

    # Replugged under another number, and a keyboard never seen, while it plays.
    unplug "$keys1"
    since="$(mark)"
    plug_in keys2 "$client" "$again"
    keys2=$plugged
    wait_event "$since" '^[0-9]+ jack-keyboard-left-disconnected ' "$client: the keyboard plugged in again"
    plug_in pads pads out
    pads=$plugged
    connected_within_a_second pads "$client: a new keyboard"
    has_connection "$client:$again" && fail "$client: the keyboard the musician disconnected was connected again when replugged"
    quit_with_sigterm

    # The next start: one never seen before is connected, the musician's choice kept.
    unplug "$pads"
    plug_in drums drums out
    drums=$plugged
    launch
    wait_event 0 '^[0-9]+ jack-keyboard-left-disconnected ' "$client: the disconnected keyboard at a start"
    wait_event 0 '^[0-9]+ jack-keyboard-connected port="?drums:out"?$' "$client: a keyboard there at a start"
    has_connection drums:out || fail "$client: the keyboard there at a start is not connected: $(connections)"
    has_connection "$client:$again" && fail "$client: the keyboard the musician disconnected was connected at the next start"
    quit_with_sigterm
    unplug "$keys2"
    unplug "$drums"
    rm -f "$settings"
done

echo "JACK connections: 1 passed, 0 failed"
