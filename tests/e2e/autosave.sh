#!/usr/bin/env bash
# Nothing lost to a kill: the first save after a change (the application saves every second) holds
# it, so `kill -9` after that loses nothing, and the file is whole at every moment; two instances
# each save into a file of their own. Needs DISPLAY and a running JACK server (hermetic.sh). Arguments: app,
# instrument.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
pids=()
reader=""
trap 'kill -9 "$pid" "${pids[@]}" $reader 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"

whole() { xmllint --noout "$settings" 2>/dev/null; }

# Waits for the first save after a mark and checks that it holds the key with that value, or with
# any value other than the one given with --not, within two seconds of the change, as the README
# promises ("within a second or two"). Prints how long the save took to come.
now_ms() { echo $(($(date +%s%N) / 1000000)); }
first_save_holds() {
    local since="$1" name="$2" value="$3" other="${4:-}" started now took
    started="$(now_ms)"
    wait_event "$since" '^[0-9]+ settings-written ' "a save after the change to $name"
    took=$(($(now_ms) - started))
    [ "$took" -le $((2000 * ${QUILLOTRON_E2E_TIME_SCALE:-1})) ] || fail "the first save after the change to $name came after $took ms, more than two seconds"
    now="$(key "$name")"
    if [ "$value" = --not ]; then
        [ -n "$now" ] && [ "$now" != "$other" ] || fail "the first save after the change to $name did not hold it"
    else
        [ "$now" = "$value" ] || fail "the first save after the change to $name holds '$now', not '$value'"
    fi
    echo "ok: $name saved in the first save after its change, $took ms after it"
}

# After a move: the application stores the window's place at its next save, and its window watch
# tells of the move on a timer of its own, so that save may come just before the move is told (seen
# under AddressSanitizer). A save after the gesture that holds the new place is that first save;
# otherwise the first save after the move was told must hold it. Arguments: the mark before the
# gesture, the event that told of the move, the key, the value.
first_save_after_move_holds() {
    local gesture="$1" moved="$2" name="$3" value="$4"
    if event_after "$gesture" '^[0-9]+ settings-written ' >/dev/null && [ "$(key "$name")" = "$value" ]; then
        echo "ok: $name saved in the first save after the move, as the move was told"
        return
    fi
    first_save_holds "$moved" "$name" "$value"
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
first_save_after_move_holds "$since" "${event%% *}" "$key_windowX" 300
kill_hard
launch
wait_main_window_at 300,200 "where it was moved before the kill"
quit_with_sigterm

# Two instances, each saving into a file of its own (the first Quillotron.settings, the next
# Quillotron-01.settings), both moving and so both saving, while both files are read in a loop:
# each move reaches its own instance's file in the first save after it, never the other's file,
# and both files are whole at every read.
files=("$work/config/Quillotron.settings" "$work/config/Quillotron-01.settings")
channels=() mains=() xids=()
for i in 0 1; do
    launch
    pids[i]="$pid" channels[i]="$channel" mains[i]="$main" xids[i]="$main_xid"
done

use_instance() {
    pid="${pids[$1]}" channel="${channels[$1]}" main="${mains[$1]}" main_xid="${xids[$1]}" settings="${files[$1]}"
}

# Reads both files until told to stop; a file not written yet is not read.
read_both() {
    local reads=0 broken=0 f
    until [ -e "$work/stop-reading" ]; do
        for f in "${files[@]}"; do
            [ -e "$f" ] || continue
            reads=$((reads + 1))
            xmllint --noout "$f" 2>/dev/null || broken=$((broken + 1))
        done
        sleep 0.02
    done
    echo "$reads $broken" >"$work/reads"
}
read_both &
reader=$!

# Each instance moves to a place of its own at each round: the other's file never holds it.
for round in 1 2 3; do
    for i in 0 1; do
        use_instance "$i"
        x=$((100 + 300 * i + 20 * round)) y=$((100 + 50 * i))
        since="$(mark)"
        xdotool windowmove "$main_xid" "$x" "$y"
        wait_event "$since" "^[0-9]+ moved id=$main bounds=$x,$y," "moving instance $((i + 1)) to $x,$y"
        first_save_after_move_holds "$since" "${event%% *}" "$key_windowX" "$x"
        settings="${files[1 - i]}"
        [ "$(key "$key_windowX")" != "$x" ] || fail "the move of instance $((i + 1)) to $x reached the other's file"
    done
done

touch "$work/stop-reading"
wait "$reader"
read -r reads broken <"$work/reads"
[ "$broken" -eq 0 ] || fail "the files were not whole at $broken of $reads reads"
for i in 0 1; do
    use_instance "$i"
    quit_with_sigterm
    whole || fail "the file of instance $((i + 1)) is not whole after it quit"
done
echo "ok: two instances autosaving, each into its own file, both whole at each of $reads reads"

echo "autosave: 1 passed, 0 failed"
