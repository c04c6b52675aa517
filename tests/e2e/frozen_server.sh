#!/usr/bin/env bash
# The JACK server freezes (SIGSTOP) and the musician quits, by SIGTERM or by the close button:
# closing the device then waits on a server that never answers. The settings are on disk before
# the closing begins, and the quit ends the process within 5 s all the same. Runs its own JACK
# server. Needs DISPLAY. Arguments: app, instrument.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
export JACK_DEFAULT_SERVER="quillotron-frozen"
export JACK_NO_AUDIO_RESERVATION=1
jackd_pid=""
trap 'kill -CONT "$jackd_pid" 2>/dev/null; kill "$pid" "$jackd_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"

stop_jack() {
    kill -CONT "$jackd_pid" 2>/dev/null
    kill "$jackd_pid" 2>/dev/null
    wait "$jackd_pid" 2>/dev/null
}

# Presses the window's close button, the rightmost of the title bar, as a musician does: the pointer
# goes there first, and the click comes once the button lights up under it (so the window is
# answering, and the window manager, if any, has let the pointer reach it). A window manager may
# place the window, then let the application's own placement move it, and its title bar changes
# when it becomes the active window: the pointer goes there once the window has settled, and again
# if the window moved while the button was lighting up.
press_close_button() {
    local main position width x y attempt before
    main="$(quillotron_shown_windows | head -n 1)"
    width="$(xwininfo -id "$main" | sed -n 's/^ *Width: *//p')"
    button_pixels() { import -silent -window "$main" -crop "24x20+$((width - 28))+3" rgb:- 2>/dev/null | md5sum; }
    look() { echo "$(quillotron_window_position "$main") $(button_pixels)"; }
    settled() { local first; first="$(look)"; sleep 0.3; [ "$(look)" = "$first" ]; }
    lit() { [ "$(button_pixels)" != "$before" ]; }

    for attempt in 1 2 3; do
        wait_for settled || echo "note: the window did not settle"
        position="$(quillotron_window_position "$main")"
        x=$((${position%,*} + width - 16))
        y=$((${position#*,} + 13))
        before="$(button_pixels)"
        xdotool mousemove "$x" "$y"
        wait_for lit || echo "note: the close button did not light up under the pointer"
        [ "$(quillotron_window_position "$main")" = "$position" ] && break
        echo "note: the window moved from $position while the pointer went to its close button"
    done

    xdotool click 1
    pressed="at $x,$y on $main (at $position, $width wide); pointer then: $(xdotool getmouselocation 2>/dev/null)"

    # A press that went unseen on a loaded machine (it happened in CI under openbox, never here)
    # gets a second, as a musician's would; the quit is then timed from that one.
    quitting() { grep -q '^Quitting: the window was closed$' "$work/app.log"; }
    local i
    for i in $(seq 1 20); do quitting && return 0; sleep 0.1; done
    echo "note: no quit 2 s after the press $pressed; pressing again"
    xdotool mousemove "$x" "$y" sleep 0.3 click 1
}

# What the application is doing, for a failure: its log and its threads' stacks.
pressed=""
describe_stuck_application() {
    echo "log: $(tail -5 "$work/app.log")"
    [ -n "$pressed" ] && echo "close button pressed $pressed; the window now: $(quillotron_shown_windows | head -n 1) at $(quillotron_window_position "$(quillotron_shown_windows | head -n 1)")"
    gdb -p "$pid" -batch -ex "thread apply all bt 12" 2>/dev/null | grep -E '^Thread|^#' | head -80
}

# Waits at most 6 s for the application to end; sets ended to how it ended.
ended=""
ended_within_six_seconds() {
    local i
    for i in $(seq 1 60); do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid"
            ended="exit status $?"
            grep -q "the quit did not finish in time" "$work/app.log" && ended="$ended, ended by the quit deadline"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

for how in sigterm close-button; do
    rm -rf "$work/config"
    start_jack
    launch
    kill -STOP "$jackd_pid"

    case "$how" in
        sigterm) kill -TERM "$pid" ;;
        close-button) press_close_button ;;
    esac

    ended_within_six_seconds || { describe_stuck_application; fail "$how: still running 6 s after the quit with the server frozen"; }
    for k in audioSetup shouldMuteInput filterState windowX windowY; do
        has_key "$k" || fail "$how: key $k not stored ($ended)"
    done
    echo "ok: $how with a frozen server: $ended, every key stored"
    stop_jack
done

echo "frozen server: 1 passed, 0 failed"
