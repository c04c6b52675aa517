#!/usr/bin/env bash
# The application as a musician meets it: started on a JACK server, shown on an X display, quit by
# the system (SIGTERM), and started again where it left off.
# Needs DISPLAY and a running JACK server (scripts/test starts both). Arguments: app, instrument.
set -uo pipefail
source "$(dirname "$0")/windows.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"

fail() { echo "FAIL: $*"; [ -f "$settings" ] && cat "$settings"; exit 1; }

key() { sed -n "s/.*name=\"$1\" val=\"\([^\"]*\)\".*/\1/p" "$settings"; }

has_key() { grep -q "name=\"$1\"" "$settings"; }

launch() {
    XDG_CONFIG_HOME="$work/config" QUILLOTRON_PLUGIN_PATH="$instrument" "$app" >"$work/app.log" 2>&1 &
    pid=$!

    local i
    for i in $(seq 1 200); do
        jack_lsp 2>/dev/null | grep -q '^Quillotron:out_2$' && \
            [ -n "$(quillotron_shown_windows)" ] && return 0
        kill -0 "$pid" 2>/dev/null || fail "the application exited at start: $(cat "$work/app.log")"
        sleep 0.1
    done
    fail "no JACK ports or no window after 20 s"
}

quit_with_sigterm() {
    kill -TERM "$pid"
    local i
    for i in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "still running 10 s after SIGTERM"
    wait "$pid"
    local code=$?
    [ "$code" -eq 0 ] || fail "exit code $code after SIGTERM"
}

# First run: a saved position, no saved instrument state.
mkdir -p "$work/config"
cat >"$settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="windowX" val="100"/>
  <VALUE name="windowY" val="120"/>
</PROPERTIES>
XML

launch
[ "$(jack_lsp | grep -c '^Quillotron:out_')" -eq 2 ] || fail "expected two JACK outputs: $(jack_lsp)"
position="$(quillotron_window_position "$(quillotron_shown_windows)")"
[ "$position" = 100,120 ] || fail "window not at the saved position: $position"
quit_with_sigterm

for k in audioSetup shouldMuteInput filterState windowX windowY; do
    has_key "$k" || fail "key $k not stored"
done
[ "$(key windowX)" = 100 ] && [ "$(key windowY)" = 120 ] || fail "position not stored"
first_state="$(key filterState)"
[ -n "$first_state" ] || fail "empty instrument state"

# Second run: same place, same instrument state.
launch
position="$(quillotron_window_position "$(quillotron_shown_windows)")"
[ "$position" = 100,120 ] || fail "second run not at the same position: $position"
quit_with_sigterm
[ "$(key filterState)" = "$first_state" ] || fail "instrument state changed across a restart"

# Third run: quit while the musician is dragging one of the instrument's knobs (the instrument is
# between the start and the end of a gesture).
launch
# The instrument's editor is its own X window inside ours, and reads its events when the host
# lets it idle; wait for it before pressing, and give it time to see the motion.
for i in $(seq 1 100); do
    grep -q "Opening VST UI" "$work/app.log" && xwininfo -root -tree | grep -q '640x380+' && break
    sleep 0.1
done
sleep 0.5
xdotool mousemove 420 343 mousedown 1 sleep 0.5 mousemove 420 358 sleep 0.3 mousemove 420 373 sleep 0.5
quit_with_sigterm
xdotool mouseup 1 2>/dev/null
[ "$(key filterState)" != "$first_state" ] || fail "the drag did not reach the instrument's editor"
for k in audioSetup shouldMuteInput filterState windowX windowY; do
    has_key "$k" || fail "key $k not stored after a quit during a drag"
done

echo "application end to end: 1 passed, 0 failed"
