#!/usr/bin/env bash
# Nothing lost to a kill: a change reaches the settings file within 2 s while the application runs,
# so `kill -9` after 3 s loses nothing, and the file is whole at every moment, even with two
# instances saving into it. Needs DISPLAY and a running JACK server. Arguments: app, instrument.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
pids=()
trap 'xdotool mouseup 1 2>/dev/null; kill -9 "$pid" "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"

whole() { xmllint --noout "$settings" 2>/dev/null; }

# Up to 3 s for the file to show the key with that value ("" for any value other than the one given).
stored_within_three_seconds() {
    local name="$1" value="$2" other="${3:-}" i
    for i in $(seq 1 30); do
        local now
        now="$(key "$name")"
        if [ -n "$value" ] && [ "$now" = "$value" ]; then return 0; fi
        if [ -n "$other" ] && [ -n "$now" ] && [ "$now" != "$other" ]; then return 0; fi
        sleep 0.1
    done
    return 1
}

kill_hard() {
    kill -9 "$pid"
    wait "$pid" 2>/dev/null
    whole || fail "the settings file is not whole after kill -9"
}

# A knob turned with the mouse, then kill -9.
write_position 100 120
launch
stored_within_three_seconds windowX 100 || fail "nothing stored while running"
wait_for has_key filterState || fail "no instrument state stored while running"
first_state="$(key filterState)"
press_and_drag_first_knob
xdotool mouseup 1
stored_within_three_seconds filterState "" "$first_state" || fail "the turned knob did not reach the file within 3 s"
turned_state="$(key filterState)"
kill_hard

launch
quit_with_sigterm
[ "$(key filterState)" = "$turned_state" ] || fail "the turned knob was not there after a kill -9 and a start"

# A window moved, then kill -9: the next start opens where it was.
launch
# Under a window manager the application's own placement may reach the window after it is shown.
wait_for main_window_at 100,120 ||
    fail "not at its stored place: $(quillotron_window_position "$(quillotron_shown_windows | head -n 1)")"
xdotool windowmove "$(quillotron_shown_windows | head -n 1)" 300 200
wait_for main_window_at 300,200 ||
    fail "the window did not move: $(quillotron_window_position "$(quillotron_shown_windows | head -n 1)")"
stored_within_three_seconds windowX 300 || fail "the move did not reach the file within 3 s: windowX $(key windowX)"
kill_hard
launch
wait_for main_window_at 300,200 ||
    fail "not where it was moved before the kill: $(quillotron_window_position "$(quillotron_shown_windows | head -n 1)")"
quit_with_sigterm

# Two instances on one file, both moving and so both saving, while the file is read in a loop.
for i in 1 2; do
    XDG_CONFIG_HOME="$work/config" QUILLOTRON_PLUGIN_PATH="$instrument" "$app" --verbose >"$work/app$i.log" 2>&1 &
    pids+=($!)
done
both_shown() { [ "$(quillotron_shown_windows | wc -l)" -ge 2 ]; }
wait_for both_shown || fail "two windows expected"

reads=0
broken=0
start=$SECONDS
step=0
while [ $((SECONDS - start)) -lt 5 ]; do
    for w in $(quillotron_shown_windows); do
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
