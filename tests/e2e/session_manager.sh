#!/usr/bin/env bash
# Under a session manager that speaks NSM (the tests' own, tests/support/nsm_server.py): the
# application announces itself and waits for the session; keeps its state in the session's file
# and takes the session's client id as its JACK name, making no connections of its own; reports
# unsaved changes, saves when asked (the reply after the write), hides and shows its window; comes
# back with the session's sound; keeps running when the manager goes away; and runs on its own when
# no session is opened. Needs DISPLAY and a running JACK server (hermetic.sh). Arguments: app,
# instrument, the manager.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
manager_program="$3"
work="$(mktemp -d)"
settings="$work/config/Quillotron.settings"
session_path="$work/sessions/Song/Quillotron.nBass"
session_file="$session_path.settings"
mkdir -p "$work/sessions/Song"
manager_pid=""
manager_pids=()
managers=0
trap 'kill -9 ${pid:-} "${manager_pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
passed=0

fail() {
    echo "FAIL: $*"
    echo "-- the manager heard:"
    cat "$manager_log" 2>/dev/null
    echo "-- the application's log:"
    grep -v "BadAtom\|ALSA lib" "$work/app.log" 2>/dev/null | tail -n 25
    exit 1
}

ok() {
    echo "ok: $*"
    passed=$((passed + 1))
}

# A manager of its own for each session run; its log is what it heard.
start_manager() {
    managers=$((managers + 1))
    manager_log="$work/manager$managers.log"
    mkfifo "$work/manager$managers.in"
    "$manager_program" "$@" <"$work/manager$managers.in" >"$manager_log" 2>&1 &
    manager_pid=$!
    manager_pids+=("$manager_pid")
    exec {manager_in}>"$work/manager$managers.in"
    until_deadline grep -q '^url ' "$manager_log" || fail "the manager did not start"
    manager_url="$(sed -n 's/^url //p' "$manager_log")"
}

tell_manager() { echo "$*" >&"$manager_in"; }
manager_heard() { grep -qE "$1" "$manager_log"; }
wait_manager() { until_deadline manager_heard "$1" || fail "$2: the manager never heard /$1/"; }
state_in() { sed -n "s/.*name=\"$key_filterState\" val=\"\([^\"]*\)\".*/\1/p" "$1"; }
x_in() { sed -n "s/.*name=\"$key_windowX\" val=\"\([^\"]*\)\".*/\1/p" "$1"; }
put_state() { sed -i "s|name=\"$key_filterState\" val=\"[^\"]*\"|name=\"$key_filterState\" val=\"$2\"|" "$1"; }

# A new session: announced, opened, the session's name on JACK, the file where the session says.
start_manager
start_app NSM_URL="$manager_url"
wait_manager "^/nsm/server/announce Quillotron :dirty:optional-gui: quillotron 1 2 $pid\$" "the announcement"
tell_manager open "$session_path" Song nBass
wait_manager '^/reply /nsm/client/open ' "the open's answer"
wait_event 0 '^[0-9]+ ready ' "the start under the session"
wait_event 0 '^[0-9]+ shown id=[0-9]+ kind=main ' "the main window"
main="$(field "$event" id)"
ports="$(timeout 5 jack_lsp)"
grep -qx 'nBass:out_2' <<<"$ports" || fail "no JACK client named after the session's client id: $ports"
grep -q '^Quillotron:' <<<"$ports" && fail "a client under the program's own name: $ports"
[ -z "$(timeout 5 jack_lsp -c nBass:out_1 | tail -n +2)" ] || fail "connections made by us, not the session: $(timeout 5 jack_lsp -c)"
[ -f "$session_file" ] || fail "no session file at $session_file"
[ -e "$settings" ] && fail "the per-user settings file was written under a session"
wait_manager '^/nsm/client/is_clean$' "clean once opened"
opened="$(state_in "$session_file")"
[ -n "$opened" ] || fail "the session's file holds no sound"
ok "a new session: the session's file and JACK name, no connections of our own"

# A knob turned: unsaved changes; saved when asked, and the answer comes once the file holds them.
[ "$(command_app "set-parameter 0 0.3")" = ok ] || fail "the sound did not change"
wait_manager '^/nsm/client/is_dirty$' "the changes reported"
tell_manager save
wait_manager '^/reply /nsm/client/save ' "the save's answer"
saved="$(state_in "$session_file")"
[ -n "$saved" ] && [ "$saved" != "$opened" ] || fail "the file did not hold the new sound when the save was answered"
# The clean state is told after the save's answer.
clean_twice() { [ "$(grep -c '^/nsm/client/is_clean$' "$manager_log")" -eq 2 ]; }
until_deadline clean_twice || fail "not clean after the save"
ok "dirty after a change; the save answered after the write; clean again"

# The window hidden and shown when the manager asks.
since="$(mark)"
tell_manager hide
wait_manager '^/nsm/client/gui_is_hidden$' "the window hidden"
wait_event "$since" "^[0-9]+ hidden id=$main\$" "the main window hidden"
since="$(mark)"
tell_manager show
wait_manager '^/nsm/client/gui_is_shown$' "the window shown"
wait_event "$since" "^[0-9]+ shown id=[0-9]+ kind=main " "the main window shown again"
ok "the window hidden and shown as the manager asks"

# The manager goes away: the application plays on, still saving into the session's file, and
# quits as it always does.
tell_manager quit
wait "$manager_pid"
[[ "$(command_app state)" == instance=* ]] || fail "no answer after the manager went away"
since="$(mark)"
[ "$(command_app "set-parameter 0 0.7")" = ok ] || fail "the sound did not change without the manager"
wait_event "$since" '^[0-9]+ settings-written ' "a save after the change without the manager"
last_played="$(state_in "$session_file")"
[ -n "$last_played" ] && [ "$last_played" != "$saved" ] && [ "$last_played" != "$opened" ] ||
    fail "the first save after the change without the manager did not hold it"
quit_with_sigterm
ok "the manager gone, the application plays on, saves and quits cleanly"

# The session opened again: the sound comes from the session's file. The file is given the sound
# of the session's save, which is neither the default sound (what a start that ignored the file
# plays) nor the one this application played last; then a move makes the application save, and the
# save must hold that sound.
put_state "$session_file" "$saved"
[ "$(state_in "$session_file")" = "$saved" ] || fail "the session's file could not be given the saved sound"
start_manager
start_app NSM_URL="$manager_url"
wait_manager '^/nsm/server/announce ' "the second announcement"
tell_manager open "$session_path" Song nBass
wait_manager '^/reply /nsm/client/open ' "the second open's answer"
wait_event 0 '^[0-9]+ ready ' "the second start under the session"
wait_event 0 '^[0-9]+ shown id=[0-9]+ kind=main ' "the main window of the second start"
main="$(field "$event" id)" main_xid="$(field "$event" xid)"
since="$(mark)"
xdotool windowmove "$main_xid" 210 130
wait_event "$since" "^[0-9]+ moved id=$main bounds=210,130," "moving the window of the second start"
moved_at="${event%% *}"
wait_event "$moved_at" '^[0-9]+ settings-written ' "a save after the move"
[ "$(x_in "$session_file")" = 210 ] || fail "the first save after the move did not hold it"
[ "$(state_in "$session_file")" = "$saved" ] || fail "the session's sound did not come back: the application saved another"
quit_with_sigterm
ok "the session opened again with the sound in its file"

# A manager that never opens a session: the application runs on its own, as the first instance.
start_manager
start_app NSM_URL="$manager_url"
wait_manager '^/nsm/server/announce ' "the third announcement"
wait_event 0 '^[0-9]+ ready instance=Quillotron ' "a start on its own"
timeout 5 jack_lsp | grep -qx 'Quillotron:out_2' || fail "not on JACK under its own name: $(timeout 5 jack_lsp)"
grep -q "opened a session within" "$work/app.log" || fail "nothing in the log about the session that never opened"
quit_with_sigterm
[ -f "$settings" ] || fail "its own settings file was not written"
ok "no session opened: on its own, with a line in the log"

echo "session manager: $passed passed, 0 failed"
