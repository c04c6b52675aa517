#!/usr/bin/env bash
# Nothing lost to a kill: the first save after a change (the application saves every second) holds
# it, so `kill -9` after that loses nothing, and the file is whole at every moment, even with two
# instances saving into it. Needs DISPLAY and a running JACK server (hermetic.sh). Arguments: app,
# instrument.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
pids=()
trap 'kill -9 "$pid" "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"

whole() { xmllint --noout "$settings" 2>/dev/null; }

# Waits for the first save after a mark and checks that it holds the key with that value, or with
# any value other than the one given with --not. Prints how long the save took to come.
first_save_holds() {
    local since="$1" name="$2" value="$3" other="${4:-}" started="$SECONDS" now
    wait_event "$since" '^[0-9]+ settings-written ' "a save after the change to $name"
    now="$(key "$name")"
    if [ "$value" = --not ]; then
        [ -n "$now" ] && [ "$now" != "$other" ] || fail "the first save after the change to $name did not hold it"
    else
        [ "$now" = "$value" ] || fail "the first save after the change to $name holds '$now', not '$value'"
    fi
    echo "ok: $name saved in the first save after its change, within $((SECONDS - started + 1)) s"
}

kill_hard() {
    kill -9 "$pid"
    wait "$pid" 2>/dev/null
    whole || fail "the settings file is not whole after kill -9"
}

# A change of sound, then kill -9.
write_position 100 120
launch
sound_stored() { [ -n "$(key "$key_filterState")" ]; }
wait_saved 0 sound_stored "no instrument state stored while running"
[ "$(key "$key_windowX")" = 100 ] || fail "the position was not stored while running"
first_state="$(key "$key_filterState")"
since="$(mark)"
[ "$(command_app "set-parameter 0 0.9")" = ok ] || fail "the sound could not be changed"
first_save_holds "$since" "$key_filterState" --not "$first_state"
turned_state="$(key "$key_filterState")"
kill_hard

launch
quit_with_sigterm
[ "$(key "$key_filterState")" = "$turned_state" ] || fail "the changed sound was not there after a kill -9 and a start"

# A window moved, then kill -9: the next start opens where it was.
launch
wait_main_window_at 100,120 "at its stored place"
since="$(mark)"
xdotool windowmove "$main_xid" 300 200
wait_event "$since" "^[0-9]+ moved id=$main bounds=300,200," "moving the window"
since="$(mark)"
first_save_holds "$since" "$key_windowX" 300
kill_hard
launch
wait_main_window_at 300,200 "where it was moved before the kill"
quit_with_sigterm

# Two instances on one file, both moving and so both saving, while the file is read in a loop.
xids=()
for i in 1 2; do
    launch
    pids+=("$pid")
    xids+=("$main_xid")
done

reads=0
broken=0
start=$SECONDS
step=0
while [ $((SECONDS - start)) -lt 5 ]; do
    for w in "${xids[@]}"; do
        xdotool windowmove "$w" $((100 + step % 200)) $((100 + step % 150)) 2>/dev/null
    done
    step=$((step + 7))
    for i in $(seq 1 5); do
        reads=$((reads + 1))
        whole || broken=$((broken + 1))
        sleep 0.02
    done
done
[ "$broken" -eq 0 ] || fail "the file was not whole at $broken of $reads reads"
for p in "${pids[@]}"; do quit_with_sigterm "$p"; done
whole || fail "the file is not whole after both quit"
echo "ok: two instances autosaving, the file whole at each of $reads reads"

echo "autosave: 1 passed, 0 failed"
