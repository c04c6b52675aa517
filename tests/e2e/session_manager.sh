#!/usr/bin/env bash
# Under a session manager that speaks NSM (the tests' own, tests/support/nsm_server.py): the
# application announces itself and waits for the session; keeps its state in the session's file
# and takes the session's client id as its JACK name, making no connections of its own; reports
# unsaved changes, saves when asked (the reply after the write) and only then, hides and shows its
# window, and obeys no one but its manager; a quit without a save (the session aborted, the
# manager gone) leaves what the session last saved; comes back with the session's sound; refuses a
# session file another process holds and a client id JACK cannot take; and runs on its own when no
# session is opened. Needs DISPLAY and a running JACK server (hermetic.sh). Arguments: app,
# instrument, the manager.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
manager_program="$3"
work="$(mktemp -d)"
settings="$work/config/Quillotron.settings"
# A manager's sessions lie in "~/NSM Sessions": every path the application is given holds spaces.
song="$work/NSM Sessions/My Song"
session_path="$song/Quillotron.nBass"
session_file="$session_path.settings"
mkdir -p "$song"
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

# One command to the manager, its words separated by tabs.
tell_manager() {
    local IFS=$'\t'
    echo "$*" >&"$manager_in"
}
manager_heard() { grep -qE "$1" "$manager_log"; }
wait_manager() { until_deadline manager_heard "$1" || fail "$2: the manager never heard /$1/"; }
state_in() { sed -n "s/.*name=\"$key_filterState\" val=\"\([^\"]*\)\".*/\1/p" "$1"; }
x_in() { sed -n "s/.*name=\"$key_windowX\" val=\"\([^\"]*\)\".*/\1/p" "$1"; }
put_state() { sed -i "s|name=\"$key_filterState\" val=\"[^\"]*\"|name=\"$key_filterState\" val=\"$2\"|" "$1"; }

# A new session: announced, opened, the session's name on JACK, the file where the session says,
# and nothing else in the session's folder.
start_manager
start_app NSM_URL="$manager_url"
wait_manager "^/nsm/server/announce Quillotron :dirty:optional-gui: quillotron 1 2 $pid\$" "the announcement"
tell_manager open "$session_path" "My Song" nBass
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
# A duplicated session copies its folder: a lock or a start's marker in it would go along.
[ "$(ls -A "$song")" = "$(basename "$session_file")" ] || fail "more than the settings in the session's folder: $(ls -A "$song")"
wait_manager '^/nsm/client/is_clean$' "clean once opened"
opened="$(state_in "$session_file")"
[ -n "$opened" ] || fail "the session's file holds no sound"
grep -qF "Session My Song opened by test-manager: settings in $session_file, JACK client nBass" "$work/app.log" ||
    fail "the session's name and path not taken whole: $(grep 'opened by' "$work/app.log")"
ok "a new session: the session's file and JACK name, no connections of our own, nothing else in its folder"

# A knob turned: unsaved changes, and the file untouched until the save; saved when asked, and the
# answer comes once the file holds them.
since="$(mark)"
[ "$(command_app "set-parameter 0 0.3")" = ok ] || fail "the sound did not change"
wait_manager '^/nsm/client/is_dirty$' "the changes reported"
[ "$(state_in "$session_file")" = "$opened" ] || fail "the change was written before the manager asked for a save"
tell_manager save
wait_manager '^/reply /nsm/client/save ' "the save's answer"
saved="$(state_in "$session_file")"
[ -n "$saved" ] && [ "$saved" != "$opened" ] || fail "the file did not hold the new sound when the save was answered"
# The clean state is told after the save's answer.
clean_twice() { [ "$(grep -c '^/nsm/client/is_clean$' "$manager_log")" -eq 2 ]; }
until_synced clean_twice || fail "not clean after the save"
cp "$session_file" "$work/saved.settings"
ok "dirty after a change, written only when asked; the save answered after the write; clean again"

# The window hidden and shown when the manager asks, and by no one else: another process sends
# from a socket of its own. A message from the manager after it answers once the stranger's has
# been read, as both reach one socket in the order sent.
since="$(mark)"
tell_manager stranger hide
tell_manager stranger save
tell_manager show
shown_once() { [ "$(grep -c '^/nsm/client/gui_is_shown$' "$manager_log")" -ge 2 ]; }
until_synced shown_once || fail "the manager's show was not answered"
manager_heard '^/nsm/client/gui_is_hidden$' && fail "the window was hidden by another process than the manager"
[ "$(grep -c '^/reply /nsm/client/save ' "$manager_log")" -eq 1 ] || fail "a save asked by another process than the manager"
event_after "$since" "^[0-9]+ hidden id=$main\$" && fail "the main window hidden by another process than the manager"
event_after "$since" '^[0-9]+ settings-written ' && fail "the file written when another process asked"
[ "$(grep -c 'ignored a message from another address' "$work/app.log")" -eq 1 ] ||
    fail "the messages from another address not told once in the log: $(grep -c 'ignored a message' "$work/app.log")"
since="$(mark)"
tell_manager hide
wait_manager '^/nsm/client/gui_is_hidden$' "the window hidden"
wait_event "$since" "^[0-9]+ hidden id=$main\$" "the main window hidden"
since="$(mark)"
tell_manager show
wait_manager '^/nsm/client/gui_is_shown$' "the window shown"
wait_event "$since" "^[0-9]+ shown id=[0-9]+ kind=main " "the main window shown again"
ok "the window hidden and shown as the manager asks, and not as another process does"

# The session aborted after a change: the manager goes away without asking for a save, and the
# application ends by SIGTERM, as the manager ends its clients. The session keeps what it saved.
dirty_twice() { [ "$(grep -c '^/nsm/client/is_dirty$' "$manager_log")" -eq 2 ]; }
[ "$(command_app "set-parameter 0 0.7")" = ok ] || fail "the sound did not change"
until_synced dirty_twice || fail "the change after the save not reported"
tell_manager quit
wait "$manager_pid"
[[ "$(command_app state)" == instance=* ]] || fail "no answer after the manager went away"
quit_with_sigterm
cmp -s "$session_file" "$work/saved.settings" ||
    fail "the session's file changed without a save: $(diff "$work/saved.settings" "$session_file" | head -5)"
ok "aborted: the manager gone and the application ended, the session's file as last saved"

# The session opened again: the sound comes from the session's file. A move gives the application
# a change to save; the save must hold the session's sound, which is neither the default sound (what
# a start that ignored the file plays) nor the one played last before the abort.
start_manager
start_app NSM_URL="$manager_url"
wait_manager '^/nsm/server/announce ' "the second announcement"
tell_manager open "$session_path" "My Song" nBass
wait_manager '^/reply /nsm/client/open ' "the second open's answer"
wait_manager '^/nsm/client/is_clean$' "clean once opened again"
wait_event 0 '^[0-9]+ ready ' "the second start under the session"
wait_event 0 '^[0-9]+ shown id=[0-9]+ kind=main ' "the main window of the second start"
main="$(field "$event" id)" main_xid="$(field "$event" xid)"
since="$(mark)"
xdotool windowmove "$main_xid" 210 130
wait_event "$since" "^[0-9]+ moved id=$main bounds=210,130," "moving the window of the second start"
wait_manager '^/nsm/client/is_dirty$' "the move reported"
cmp -s "$session_file" "$work/saved.settings" || fail "the session's file written after the move, before a save"
tell_manager save
wait_manager '^/reply /nsm/client/save ' "the save's answer after the move"
[ "$(x_in "$session_file")" = 210 ] || fail "the save after the move did not hold it"
[ "$(state_in "$session_file")" = "$saved" ] || fail "the session's sound did not come back: the application saved another"
second_pid="$pid" second_manager_log="$manager_log"
ok "the session opened again with the sound it saved"

# A session the application cannot keep as the session says: its file held by the running
# instance, or a client id that cannot name a JACK client. The manager is told, and the process
# ends without writing.
refusals=(
    "$session_path|nBass|held by another process"
    "$song/Quillotron.nBad|nB:ad|with a client id JACK cannot take"
)
for refusal in "${refusals[@]}"; do
    IFS='|' read -r refused_path refused_id what <<<"$refusal"
    before="$(cksum <"$session_file")"
    start_manager
    start_app NSM_URL="$manager_url"
    wait_manager '^/nsm/server/announce ' "the announcement of a session $what"
    tell_manager open "$refused_path" "My Song" "$refused_id"
    wait_manager '^/error /nsm/client/open -1 ' "the error answer to a session $what"
    wait_for_exit "$pid" || fail "still running after refusing a session $what"
    [ "$exit_status" -eq 1 ] || fail "exit code $exit_status after refusing a session $what"
    grep -q 'cannot be opened' "$work/app.log" || fail "no word on standard error of the session $what"
    [ ! -e "$refused_path.settings" ] || [ "$refused_path" = "$session_path" ] || fail "a file written for a session $what"
    [ "$(cksum <"$session_file")" = "$before" ] || fail "the session's file written by a second process"
    tell_manager quit
    ok "a session $what: refused, the manager told"
done
pid="$second_pid" manager_log="$second_manager_log"
quit_with_sigterm

# Two clients of one session at once, each with its own client id and file: one save of the
# session reaches both, each with its own sound.
start_manager
two=()
for id in nLead nPad; do
    start_app NSM_URL="$manager_url"
    wait_manager "^/nsm/server/announce Quillotron .* $pid\$" "the announcement of $id"
    tell_manager open "$song/Quillotron.$id" "My Song" "$id"
    wait_event 0 '^[0-9]+ ready ' "the start of $id"
    two+=("$pid:$channel:$id")
done
# The detune: neither the default sound nor the one saved above, nor one another's.
values=(0.1 0.9)
for i in 0 1; do
    IFS=: read -r pid channel id <<<"${two[$i]}"
    [ "$(command_app "set-parameter 1 ${values[$i]}")" = ok ] || fail "the sound of $id did not change"
done
heard_twice() { [ "$(grep -c "$1" "$manager_log")" -eq 2 ]; }
until_deadline heard_twice '^/nsm/client/is_dirty$' || fail "not both clients reported their changes"
tell_manager save-all
until_deadline heard_twice '^/reply /nsm/client/save ' || fail "not both clients answered the save"
lead="$(state_in "$song/Quillotron.nLead.settings")" pad="$(state_in "$song/Quillotron.nPad.settings")"
[ -n "$lead" ] && [ -n "$pad" ] && [ "$lead" != "$pad" ] && [ "$lead" != "$saved" ] && [ "$pad" != "$saved" ] ||
    fail "the two clients' files do not each hold a sound of their own"
for each in "${two[@]}"; do
    IFS=: read -r pid channel id <<<"$each"
    quit_with_sigterm
done
tell_manager quit
ok "two clients of one session: one save, each sound in its own file"

# A manager that never opens a session: the application runs on its own, as the first instance.
start_manager
started_at=$(($(date +%s%N) / 1000000))
start_app NSM_URL="$manager_url"
wait_manager '^/nsm/server/announce ' "the third announcement"
wait_event 0 '^[0-9]+ ready instance=Quillotron ' "a start on its own"
# The README's 5 seconds: not before, and not long after (the start itself takes a moment).
took=$(($(date +%s%N) / 1000000 - started_at))
[ "$took" -ge 5000 ] && [ "$took" -le $((5000 + 3000 * ${QUILLOTRON_E2E_TIME_SCALE:-1})) ] ||
    fail "no session opened: on its own $took ms after the start, not after 5 s"
timeout 5 jack_lsp | grep -qx 'Quillotron:out_2' || fail "not on JACK under its own name: $(timeout 5 jack_lsp)"
grep -q "opened a session within" "$work/app.log" || fail "nothing in the log about the session that never opened"
quit_with_sigterm
[ -f "$settings" ] || fail "its own settings file was not written"
ok "no session opened: on its own after $took ms, with a line in the log"

echo "session manager: $passed passed, 0 failed"
