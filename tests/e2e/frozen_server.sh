#!/usr/bin/env bash
# The JACK server freezes (SIGSTOP) and the musician quits, by SIGTERM or by the close button:
# closing the device then waits on a server that never answers. The settings are on disk before
# the closing begins, and the quit deadline ends the process all the same. Runs a JACK server of
# its own, so that freezing it harms nothing else. Needs DISPLAY (hermetic.sh). Arguments: app,
# instrument.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
export JACK_DEFAULT_SERVER="${JACK_DEFAULT_SERVER:-quillotron}-frozen"
export JACK_NO_AUDIO_RESERVATION=1
trap 'kill -CONT "$jackd_pid" 2>/dev/null; kill "$pid" "$jackd_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"


stop_jack() {
    kill -CONT "$jackd_pid" 2>/dev/null
    kill "$jackd_pid" 2>/dev/null
    wait "$jackd_pid" 2>/dev/null
}

# Clicks the window's close button, the rightmost of the title bar, once, and waits for the
# application to say it received the press and began to quit.
press_close_button() {
    local close since
    focus_window "$main" "$main_xid"
    close="$(main_part close)"
    since="$(mark)"
    # shellcheck disable=SC2046
    xdotool mousemove $(centre_of "$close") click 1
    wait_event "$since" '^[0-9]+ mouse-down component=close ' "pressing the close button at $(centre_of "$close")" describe_pointer
    wait_event "$since" '^[0-9]+ quit-begun how=close-button$' "clicking the close button"
}

# What the application is doing, for a failure: its threads' stacks.
describe_stuck_application() {
    gdb -p "$pid" -batch -ex "thread apply all bt 12" 2>/dev/null | grep -E '^Thread|^#' | head -80
}

# Waits for the application to end; sets ended to how it ended.
ended=""
wait_for_end() {
    wait_for_exit "$pid" || return 1
    ended="exit status $exit_status"
    grep -q "the quit did not finish in time" "$work/app.log" && ended="$ended, ended by the quit deadline"
    return 0
}

# Closing the device waits on the frozen server for ever, so only the quit deadline ends the
# process: by SIGTERM itself after SIGTERM (128 + 15), as whoever sent it expects, and with status 1
# after the close button. Any other end (a crash's 134 or 139, or a quit that did not wait on the
# server and so never met the deadline) fails.
expected_end() {
    case "$1" in
        sigterm) echo "exit status 143, ended by the quit deadline" ;;
        close-button) echo "exit status 1, ended by the quit deadline" ;;
    esac
}

for how in sigterm close-button; do
    rm -rf "$work/config"
    start_jack
    launch
    kill -STOP "$jackd_pid"
    until_deadline stopped "$jackd_pid" || fail "$how: the JACK server did not stop: state $(process_state "$jackd_pid")"

    quit_at=$(($(date +%s%N) / 1000000))
    case "$how" in
        sigterm) kill -TERM "$pid" ;;
        close-button) press_close_button ;;
    esac

    wait_for_end || { describe_stuck_application; fail "$how: still running $(deadline_seconds) s after the quit with the server frozen"; }
    # The README's deadline: ended after 4 s, and not long after.
    took=$(($(date +%s%N) / 1000000 - quit_at))
    [ "$took" -ge 3950 ] && [ "$took" -le $((4000 + 1000 * ${QUILLOTRON_E2E_TIME_SCALE:-1})) ] ||
        fail "$how with a frozen server: ended $took ms after the quit, not after the 4 s deadline"
    [ "$ended" = "$(expected_end "$how")" ] ||
        fail "$how with a frozen server: $ended, not $(expected_end "$how"); log: $(tail -n 40 "$work/app.log")"
    stopped "$jackd_pid" || fail "$how: the JACK server was not frozen all along: state $(process_state "$jackd_pid")"
    check_every_key_stored "($how, $ended)"
    echo "ok: $how with a frozen server: $ended after $took ms, every key stored"
    stop_jack
done

echo "frozen server: 1 passed, 0 failed"
