#!/usr/bin/env bash
# Instances that keep their own sound. Two started one after the other take a settings file each
# (Quillotron.settings, Quillotron-01.settings) and a JACK client each; given different sounds and
# quit in either order, they come back in start order, each with its own sound. One killed with
# kill -9 leaves its file free: the next start takes it back, and the other's file is untouched.
# A name of the musician's own gives a file and a JACK client of that name, once at a time; a name
# that cannot be one is refused with nothing made. Needs DISPLAY and a running JACK server
# (hermetic.sh). Arguments: app, instrument, and the number of restarts (1).
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
rounds="${3:-1}" # restarts of the two instances; scripts/instances-soak asks for more
work="$(mktemp -d)"
config="$work/config"
settings="$config/Quillotron.settings"
pids=()
channels=()
trap 'kill -9 "${pids[@]}" ${pid:-} 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
passed=0

fail() {
    echo "FAIL: $*"
    local log
    for log in "$work"/app*.log; do
        echo "-- $log:"
        grep -v "BadAtom\|ALSA lib" "$log" | tail -n 15
    done
    ls -la "$config" 2>/dev/null
    exit 1
}

ok() {
    echo "ok: $*"
    passed=$((passed + 1))
}

# "out_1>system:playback_1 ..." for one client's ports, sorted.
connections_of() {
    timeout 5 jack_lsp -c | awk -v c="$1:" '/^[^ ]/ { port = $0 } /^ / && index(port, c) == 1 { sub(/^ +/, ""); print substr(port, length(c) + 1) ">" $0 }' |
        sort | paste -sd' ' -
}

state_in() { sed -n "s/.*name=\"$key_filterState\" val=\"\([^\"]*\)\".*/\1/p" "$config/$1.settings"; }

# Starts an instance and waits until it plays; it becomes instance number ${#pids[@]} - 1.
start_instance() {
    start_app
    wait_event 0 '^[0-9]+ ready ' "instance $launches starting"
    [ "$(field "$event" instance)" = "$1" ] || fail "instance $launches took $(field "$event" instance), not $1"
    pids+=("$pid")
    channels+=("$channel")
}

use_instance() {
    pid="${pids[$1]}"
    channel="${channels[$1]}"
}

set_sound() {
    use_instance "$1"
    [ "$(command_app "set-parameter 0 $2")" = ok ] || fail "instance $1 did not take a sound"
}

quit_instance() {
    use_instance "$1"
    quit_with_sigterm "$pid"
}

# A first start: two instances, two sounds.
start_instance Quillotron
start_instance Quillotron-01
ports="$(timeout 5 jack_lsp)"
grep -qx 'Quillotron:out_2' <<<"$ports" && grep -qx 'Quillotron-01:out_2' <<<"$ports" ||
    fail "two JACK clients named after the files expected: $ports"
set_sound 0 0.2
set_sound 1 0.8

# Each instance's own patch: the second sends both outputs to the left speaker.
read -r left right <<<"$(playback_ports | paste -sd' ' -)"
use_instance 1
since="$(mark)"
timeout 5 jack_disconnect Quillotron-01:out_2 "$right"
timeout 5 jack_connect Quillotron-01:out_2 "$left"
second_patched() { ! grep -q "to=\"$right\"" "$config/Quillotron-01.settings"; }
wait_saved "$since" second_patched "the second instance's patch recorded"
quit_instance 1
quit_instance 0
first="$(state_in Quillotron)"
second="$(state_in Quillotron-01)"
[ -n "$first" ] && [ -n "$second" ] || fail "each file holds its instance's sound"
[ "$first" != "$second" ] || fail "the two instances stored one sound"
ok "two instances, two files, two JACK clients"

# Started again in the same order and quit in the other (in a random order from the second of
# several rounds): each came back with its own sound and its own connections.
intact=0
for ((round = 1; round <= rounds; round++)); do
    pids=()
    channels=()
    start_instance Quillotron
    start_instance Quillotron-01
    for i in 0 1; do
        use_instance "$i"
        wait_event 0 '^[0-9]+ jack-connections-restored ' "round $round: instance $i's connections"
    done
    [ "$(connections_of Quillotron)" = "out_1>$left out_2>$right" ] || fail "round $round: the first instance's connections: $(connections_of Quillotron)"
    [ "$(connections_of Quillotron-01)" = "out_1>$left out_2>$left" ] || fail "round $round: the second instance's connections: $(connections_of Quillotron-01)"
    if [ "$round" -eq 1 ] || [ $((RANDOM % 2)) -eq 0 ]; then
        quit_instance 0
        quit_instance 1
    else
        quit_instance 1
        quit_instance 0
    fi
    [ "$(state_in Quillotron)" = "$first" ] || fail "round $round: the first instance came back with another sound"
    [ "$(state_in Quillotron-01)" = "$second" ] || fail "round $round: the second instance came back with another sound"
    intact=$((intact + 1))
done
echo "restarts with each instance's sound and connections intact: $intact of $rounds"
ok "each came back with its own sound and its own connections, quit in either order"

# The first killed: the next start takes its file back; the second's file is not touched.
pids=()
channels=()
start_instance Quillotron
start_instance Quillotron-01
untouched="$(md5sum <"$config/Quillotron-01.settings")"
kill -9 "${pids[0]}"
wait "${pids[0]}" 2>/dev/null
start_instance Quillotron
quit_instance 2
[ "$(state_in Quillotron)" = "$first" ] || fail "the start after the kill did not take the first instance's sound"
[ "$(md5sum <"$config/Quillotron-01.settings")" = "$untouched" ] || fail "the second instance's file was touched"
quit_instance 1
ok "a killed instance's file taken back at the next start, the other's untouched"

# Named instances.
app_arguments=(--name Bass)
start_instance Quillotron-Bass
timeout 5 jack_lsp | grep -qx 'Bass:out_2' || fail "no JACK client Bass: $(timeout 5 jack_lsp)"
refused="$(XDG_CONFIG_HOME="$config" QUILLOTRON_PLUGIN_PATH="$instrument" timeout "$(deadline_seconds)" "$app" --name Bass 2>&1)"
status=$?
[ "$status" -eq 1 ] && grep -q "already running" <<<"$refused" || fail "a second Bass: status $status, '$refused'"
quit_instance 3
[ -n "$(state_in Quillotron-Bass)" ] || fail "Bass stored nothing in its own file"
ok "a named instance: its file, its JACK client, one at a time"

before="$(ls -A "$config")"
refused="$(XDG_CONFIG_HOME="$config" QUILLOTRON_PLUGIN_PATH="$instrument" timeout "$(deadline_seconds)" "$app" --name 'a/b' 2>&1)"
status=$?
[ "$status" -eq 2 ] && grep -q "letters A to Z" <<<"$refused" || fail "--name a/b: status $status, '$refused'"
[ "$(ls -A "$config")" = "$before" ] || fail "a refused name made files: $(ls -A "$config")"
ok "a name that cannot be a file's or a client's refused, nothing made"

ls "$config" | grep -q unreadable && fail "a good file was moved aside as unreadable: $(ls "$config")"
echo "two instances: $passed passed, 0 failed"
