#!/usr/bin/env bash
# Under a session manager that speaks NSM (the tests' own, tests/support/nsm_server.py), whose
# sessions lie under a folder with spaces in its name, as a manager's do: the application announces
# itself under the name it was launched by and waits for the session; keeps its state in the
# session's file and takes the session's client id as its JACK name; at a new session's first open
# starts hidden and connects as a first start does, and later leaves the connections to the
# session; takes the session's being loaded without a word; reports unsaved changes, saves when
# asked (the reply after the write) and only then, says so when a save fails and stays unsaved
# until one succeeds; hides and shows its window, hides it at its close button, keeps that with
# the session, and obeys no one but its manager; a quit without a save (the session aborted, the
# manager gone) leaves what the session last saved; comes back with the session's sound; refuses a
# session file another process holds past its quit deadline, a client id JACK cannot take and a new
# session whose file cannot be written; started again at once, waits for the instance that is
# quitting; sets a sound that crashed the instrument aside as a change of the session, its copy in
# the session; and runs on its own when no session is opened or the manager refuses it. Needs
# DISPLAY and a running JACK server (hermetic.sh). Arguments: app, instrument, the manager, the JACK
# probe (a keyboard), the fixture whose sound crashes it.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
manager_program="$3"
probe="$4"
crashing_fixture="$5"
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
keyboard=""
# Every instance started, whichever is the latest, and the frozen server of the restart.
trap 'kill -CONT ${jackd_pid:-} 2>/dev/null; kill -9 "${!log_of[@]}" ${jackd_pid:-} "${manager_pids[@]}" $keyboard 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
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
heard_count() { grep -c "$1" "$manager_log"; }
wait_manager() { until_deadline manager_heard "$1" || fail "$2: the manager never heard /$1/"; }
# The number of lines the manager has written, and what it heard after such a mark.
manager_mark() { wc -l <"$manager_log"; }
heard_after() { tail -n +"$(($1 + 1))" "$manager_log" | grep -qE "$2"; }
wait_heard_after() { until_deadline heard_after "$1" "$2" || fail "$3: the manager never heard /$2/ after its line $1"; }
# The number of the first line after a mark that matches, or nothing.
line_after() { awk -v m="$1" -v re="$2" 'NR > m && $0 ~ re { print NR; exit }' "$manager_log"; }
state_in() { sed -n "s/.*name=\"$key_filterState\" val=\"\([^\"]*\)\".*/\1/p" "$1"; }
x_in() { sed -n "s/.*name=\"$key_windowX\" val=\"\([^\"]*\)\".*/\1/p" "$1"; }
visible_in() { sed -n "s/.*name=\"$key_windowVisible\" val=\"\([^\"]*\)\".*/\1/p" "$1"; }
put_state() { sed -i "s|name=\"$key_filterState\" val=\"[^\"]*\"|name=\"$key_filterState\" val=\"$2\"|" "$1"; }

# Starts the probe as a keyboard, a physical port as a bridge shows one, and waits for it to be
# on the server; it stays for every open of the session.
"$probe" keyboard keys out physical >"$work/keyboard.txt" 2>&1 &
keyboard=$!
keyboard_up() { grep -q '^keyboard: keys$' "$work/keyboard.txt"; }
until_deadline keyboard_up || fail "the keyboard did not start: $(cat "$work/keyboard.txt")"
read -r left right < <(playback_ports | paste -sd' ')
# The connections of one of our ports, "other ports" space-separated, in the server's order.
connections_of() { timeout 5 jack_lsp -c "nBass:$1" | tail -n +2 | sed 's/^ *//' | paste -sd' '; }

# Each opening's window as a manager's optional GUI: hidden, or shown. Its first state is told
# after the open's answer and none other before it; the main window is not shown when hidden.
check_window_at_open() {
    local shown="$1" what="$2" replied told
    replied="$(line_after 0 '^/reply /nsm/client/open ')"
    told="$(line_after 0 '^/nsm/client/gui_is_(shown|hidden)$')"
    [ -n "$replied" ] && [ -n "$told" ] && [ "$told" -gt "$replied" ] ||
        fail "$what: the window's state not told after the open's answer (answer at line $replied, state at line $told)"
    if [ "$shown" = 1 ]; then
        wait_event 0 '^[0-9]+ shown id=[0-9]+ kind=main ' "$what: the main window shown as the session saved it"
        [ "$(sed -n "${told}p" "$manager_log")" = /nsm/client/gui_is_shown ] || fail "$what: the window told hidden, but shown"
    else
        [ "$(sed -n "${told}p" "$manager_log")" = /nsm/client/gui_is_hidden ] || fail "$what: the window told shown, not hidden"
        sync_app
        event_after 0 '^[0-9]+ shown id=[0-9]+ kind=main ' && fail "$what: the main window shown, not hidden"
    fi
}

# Shows the window as the manager's GUI does, and waits for it; sets main, main_xid and main_event.
show_window() {
    local since at
    since="$(mark)" at="$(manager_mark)"
    tell_manager show
    wait_heard_after "$at" '^/nsm/client/gui_is_shown$' "$1: the show answered"
    wait_event "$since" '^[0-9]+ shown id=[0-9]+ kind=main ' "$1: the main window shown"
    main_event="$event"
    main="$(field "$event" id)" main_xid="$(field "$event" xid)"
}

# A new session, added as a musician adds an instrument, by a link to the program of a name of its
# own: announced by that name, opened, the session's name on JACK, the file where the session
# says, and nothing else in the session's folder; the window hidden, and connected as a first start
# is, to the speakers and the keyboard.
mkdir -p "$work/bin"
ln -s "$app" "$work/bin/qsynth"
start_manager
tell_manager launched qsynth
program="$app" app="$work/bin/qsynth"
start_app NSM_URL="$manager_url"
app="$program"
wait_manager "^/nsm/server/announce Quillotron :dirty:optional-gui: qsynth 1 2 $pid\$" "the announcement under the link's name"
wait_manager '^client qsynth known$' "the client known by the name it was launched by"
tell_manager open "$session_path" "My Song" nBass
wait_manager '^/reply /nsm/client/open ' "the open's answer"
wait_event 0 '^[0-9]+ ready ' "the start under the session"
check_window_at_open 0 "a new session"
ports="$(timeout 5 jack_lsp)"
grep -qx 'nBass:out_2' <<<"$ports" || fail "no JACK client named after the session's client id: $ports"
grep -q '^Quillotron:' <<<"$ports" && fail "a client under the program's own name: $ports"
wait_event 0 '^[0-9]+ jack-keyboard-connected port=keys:out$' "the keyboard connected at a new session's first open"
# As the device opened, not at a later look for keyboards that appeared.
[ "${event%% *}" -lt "$(event_after 0 '^[0-9]+ ready ' | cut -d' ' -f1)" ] ||
    fail "the keyboard connected after the start, not at the first open: $event"
[ "$(connections_of out_1)" = "$left" ] && [ "$(connections_of out_2)" = "$right" ] && [ "$(connections_of midi_in)" = keys:out ] ||
    fail "a new session not connected as a first start: out_1 to '$(connections_of out_1)', out_2 to '$(connections_of out_2)', midi_in to '$(connections_of midi_in)'"
[ -f "$session_file" ] || fail "no session file at $session_file"
[ -e "$settings" ] && fail "the per-user settings file was written under a session"
# A duplicated session copies its folder: a lock or a start's marker in it would go along.
[ "$(ls -A "$song")" = "$(basename "$session_file")" ] || fail "more than the settings in the session's folder: $(ls -A "$song")"
wait_manager '^/nsm/client/is_clean$' "clean once opened"
opened="$(state_in "$session_file")"
[ -n "$opened" ] || fail "the session's file holds no sound"
[ "$(visible_in "$session_file")" = 0 ] || fail "the session's file keeps the window as '$(visible_in "$session_file")', not hidden"
grep -qF "Session My Song opened by test-manager: settings in $session_file, JACK client nBass" "$work/app.log" ||
    fail "the session's name and path not taken whole: $(grep 'opened by' "$work/app.log")"
ok "a new session: announced by its link's name, the session's file and JACK name, hidden, connected as a first start, nothing else in its folder"

# What is played under a session is kept in the session: its takes beside its file, in the
# session's path with ".takes".
since="$(mark)"
timeout 60 "$probe" notes nBass 0 >"$work/take-notes.txt" || fail "a note under the session: $(cat "$work/take-notes.txt")"
wait_event "$since" '^[0-9]+ take-opened ' "a take under the session"
[ "$(dirname "$(field "$event" path)")" = "$session_path.takes" ] || fail "the take is not in the session's storage: $event"
ok "takes kept in the session's storage"

# Told that the whole session is loaded, once it has answered its open: it needs no answer, and
# changes nothing. The manager's hide after it is answered once that message has been read, as both
# reach one socket in the order sent; the window is hidden already, so the hide changes nothing.
since="$(mark)"
before="$(cksum <"$session_file")"
wait_manager '^sent /nsm/client/session_is_loaded$' "the session loaded"
at="$(manager_mark)"
tell_manager hide
wait_heard_after "$at" '^/nsm/client/gui_is_hidden$' "the hide after the session loaded"
sync_app
manager_heard '^/error ' && fail "an error answered to the session loaded: $(grep '^/error ' "$manager_log")"
manager_heard '^/nsm/client/(is_dirty|gui_is_shown)$' && fail "changes or a shown window told after the session loaded"
event_after "$since" "^[0-9]+ (shown id=[0-9]+ kind=main|settings-written )" && fail "the window shown or the file written after the session loaded"
[ "$(cksum <"$session_file")" = "$before" ] || fail "the session's file changed after the session loaded"
ok "the session loaded: no answer, nothing changed"

# Shown as the manager's GUI asks: a change of the session, which its save keeps.
at="$(manager_mark)"
show_window "the first show"
wait_heard_after "$at" '^/nsm/client/is_dirty$' "the shown window reported as a change"
at="$(manager_mark)"
tell_manager save
wait_heard_after "$at" '^/reply /nsm/client/save ' "the save of the shown window"
[ "$(visible_in "$session_file")" = 1 ] || fail "the save did not keep the window shown: '$(visible_in "$session_file")'"
ok "shown as the manager asks, a change the save keeps"

# A knob turned: unsaved changes, and the file untouched until the save; saved when asked, and the
# answer comes once the file holds them.
before="$(state_in "$session_file")"
at="$(manager_mark)"
[ "$(command_app "set-parameter 0 0.3")" = ok ] || fail "the sound did not change"
wait_heard_after "$at" '^/nsm/client/is_dirty$' "the changes reported"
[ "$(state_in "$session_file")" = "$before" ] || fail "the change was written before the manager asked for a save"
at="$(manager_mark)"
tell_manager save
wait_heard_after "$at" '^/reply /nsm/client/save ' "the save's answer"
saved="$(state_in "$session_file")"
[ -n "$saved" ] && [ "$saved" != "$before" ] || fail "the file did not hold the new sound when the save was answered"
# The clean state is told after the save's answer.
wait_heard_after "$(line_after "$at" '^/reply /nsm/client/save ')" '^/nsm/client/is_clean$' "clean after the save"
ok "dirty after a change, written only when asked; the save answered after the write; clean again"

# The window hidden and shown when the manager asks, and by no one else: another process sends
# from a socket of its own. A message from the manager after it answers once the stranger's has
# been read, as both reach one socket in the order sent.
since="$(mark)"
shown_before="$(heard_count '^/nsm/client/gui_is_shown$')"
hidden_before="$(heard_count '^/nsm/client/gui_is_hidden$')"
saves_before="$(heard_count '^/reply /nsm/client/save ')"
tell_manager stranger hide
tell_manager stranger save
tell_manager show
shown_once() { [ "$(heard_count '^/nsm/client/gui_is_shown$')" -gt "$shown_before" ]; }
until_synced shown_once || fail "the manager's show was not answered"
[ "$(heard_count '^/nsm/client/gui_is_hidden$')" -eq "$hidden_before" ] || fail "the window was hidden by another process than the manager"
[ "$(heard_count '^/reply /nsm/client/save ')" -eq "$saves_before" ] || fail "a save asked by another process than the manager"
event_after "$since" "^[0-9]+ hidden id=$main\$" && fail "the main window hidden by another process than the manager"
event_after "$since" '^[0-9]+ settings-written ' && fail "the file written when another process asked"
[ "$(grep -c 'ignored a message from another address' "$work/app.log")" -eq 1 ] ||
    fail "the messages from another address not told once in the log: $(grep -c 'ignored a message' "$work/app.log")"
since="$(mark)" at="$(manager_mark)"
tell_manager hide
wait_heard_after "$at" '^/nsm/client/gui_is_hidden$' "the window hidden"
wait_event "$since" "^[0-9]+ hidden id=$main\$" "the main window hidden"
show_window "shown again"
ok "the window hidden and shown as the manager asks, and not as another process does"

# The window's close button hides it, as the manager's hide does: the session's unsaved work stays
# for its save, and the program runs on until the session ends it.
focus_window "$main" "$main_xid"
close="$(main_part close)"
since="$(mark)" at="$(manager_mark)"
# shellcheck disable=SC2046
xdotool mousemove $(centre_of "$close") click 1
wait_event "$since" '^[0-9]+ mouse-down component=close ' "pressing the close button at $(centre_of "$close")" describe_pointer
wait_event "$since" "^[0-9]+ hidden id=$main\$" "the main window hidden by its close button"
wait_heard_after "$at" '^/nsm/client/gui_is_hidden$' "the close told as a hidden window"
event_after "$since" '^[0-9]+ quit-begun ' && fail "the close button quit under a session"
[[ "$(command_app state)" == instance=* ]] || fail "no answer after the close button"
at="$(manager_mark)"
tell_manager save
wait_heard_after "$at" '^/reply /nsm/client/save ' "the save after the close button"
[ "$(visible_in "$session_file")" = 0 ] || fail "the save after the close button did not keep the window hidden"
ok "the close button hides the window and tells the manager; the program runs on, and the save keeps it hidden"

# A save that cannot reach the session's file (a disk gone, a folder made read-only) says so with
# an error, and the session stays unsaved: every save after it tries again, until one writes. The
# session's folder is moved away and a file put in its place, which stops any writer, root too.
# First with nothing changed since the last save, the file then written again whole where it was;
# then with a change, the old file back, which must not be taken for the change saved.
moved="$work/My Song, moved away"
make_unwritable() { mv "$song" "$moved" && : >"$song"; }
save_fails() {
    local at
    at="$(manager_mark)"
    tell_manager save
    wait_heard_after "$at" '^/error /nsm/client/save ' "$1: the failed save answered with an error"
    heard_after "$at" '^/reply /nsm/client/save ' && fail "$1: a failed save answered as saved"
}
at="$(manager_mark)"
make_unwritable
save_fails "nothing changed"
# Told at once: before the answer to a hide sent after the error (the window is hidden already).
failed_at="$(line_after "$at" '^/error /nsm/client/save ')"
tell_manager hide
wait_heard_after "$failed_at" '^/nsm/client/gui_is_hidden$' "the hide after the failed save"
dirty_at="$(line_after "$at" '^/nsm/client/is_dirty$')"
[ -n "$dirty_at" ] && [ "$dirty_at" -lt "$(line_after "$failed_at" '^/nsm/client/gui_is_hidden$')" ] ||
    fail "the failed save not told at once as unsaved changes"
rm "$song" && mkdir "$song" && rm -r "$moved"
save_at="$(manager_mark)"
tell_manager save
wait_heard_after "$save_at" '^/reply /nsm/client/save ' "the save into the folder back again"
[ "$(state_in "$session_file")" = "$saved" ] && [ "$(visible_in "$session_file")" = 0 ] ||
    fail "the save after a failure did not write the session's file whole again"
wait_heard_after "$save_at" '^/nsm/client/is_clean$' "clean after the save that wrote"
[ "$(line_after "$at" '^/nsm/client/is_clean$')" -gt "$(line_after "$save_at" '^/reply ')" ] || fail "clean told before a save wrote the file"
at="$(manager_mark)"
[ "$(command_app "set-parameter 0 0.5")" = ok ] || fail "the sound did not change"
wait_heard_after "$at" '^/nsm/client/is_dirty$' "the change before the failed saves"
make_unwritable
save_fails "a change"
save_fails "a change, again"
rm "$song" && mv "$moved" "$song"
save_at="$(manager_mark)"
tell_manager save
wait_heard_after "$save_at" '^/reply /nsm/client/save ' "the save once the folder is back"
wait_heard_after "$save_at" '^/nsm/client/is_clean$' "clean after the save that wrote"
[ "$(line_after "$at" '^/nsm/client/is_clean$')" -gt "$(line_after "$save_at" '^/reply ')" ] || fail "clean told while no save had written the change"
after_failures="$(state_in "$session_file")"
[ -n "$after_failures" ] && [ "$after_failures" != "$saved" ] || fail "the change made before the failed saves never reached the session's file"
saved="$after_failures"
cp "$session_file" "$work/saved.settings"
ok "failed saves answered with errors, the session unsaved until a save wrote it"

# The session aborted after a change: the manager goes away without asking for a save, and the
# application ends by SIGTERM, as the manager ends its clients. The session keeps what it saved.
at="$(manager_mark)"
[ "$(command_app "set-parameter 0 0.7")" = ok ] || fail "the sound did not change"
wait_heard_after "$at" '^/nsm/client/is_dirty$' "the change after the save reported"
tell_manager quit
wait "$manager_pid"
[[ "$(command_app state)" == instance=* ]] || fail "no answer after the manager went away"
quit_with_sigterm
cmp -s "$session_file" "$work/saved.settings" ||
    fail "the session's file changed without a save: $(diff "$work/saved.settings" "$session_file" | head -5)"
ok "aborted: the manager gone and the application ended, the session's file as last saved"

# The session opened again, by the program's own name: the sound comes from the session's file,
# the window hidden as the session saved it, and the connections left to the session. Shown and
# moved, the application has changes to save; the save must hold the session's sound, which is
# neither the default sound (what a start that ignored the file plays) nor the one played last
# before the abort.
start_manager
tell_manager launched "$(basename "$app")"
start_app NSM_URL="$manager_url"
wait_manager "^/nsm/server/announce Quillotron :dirty:optional-gui: $(basename "$app") 1 2 $pid\$" "the second announcement"
wait_manager "^client $(basename "$app") known\$" "the client known again by the program's name"
tell_manager open "$session_path" "My Song" nBass
wait_manager '^/reply /nsm/client/open ' "the second open's answer"
wait_manager '^/nsm/client/is_clean$' "clean once opened again"
wait_event 0 '^[0-9]+ ready ' "the second start under the session"
check_window_at_open 0 "the session opened again, saved hidden"
[ -z "$(connections_of out_1)$(connections_of out_2)$(connections_of midi_in)" ] ||
    fail "connections made by us at a later open, not by the session: out_1 to '$(connections_of out_1)', out_2 to '$(connections_of out_2)', midi_in to '$(connections_of midi_in)'"
grep -q ' jack-keyboard-connected ' "$channel/events" && fail "the keyboard connected by us at a later open"
show_window "the second start"
since="$(mark)"
xdotool windowmove "$main_xid" 210 130
wait_event "$since" "^[0-9]+ moved id=$main bounds=210,130," "moving the window of the second start"
wait_manager '^/nsm/client/is_dirty$' "the show and the move reported"
cmp -s "$session_file" "$work/saved.settings" || fail "the session's file written after the move, before a save"
tell_manager save
wait_manager '^/reply /nsm/client/save ' "the save's answer after the move"
[ "$(x_in "$session_file")" = 210 ] || fail "the save after the move did not hold it"
[ "$(visible_in "$session_file")" = 1 ] || fail "the save after the show did not keep the window shown"
[ "$(state_in "$session_file")" = "$saved" ] || fail "the session's sound did not come back: the application saved another"
second_pid="$pid" second_manager_log="$manager_log"
ok "the session opened again with the sound it saved, hidden as saved, its connections left to the session"

# A session the application cannot keep as the session says: its file held by the running
# instance, a client id that cannot name a JACK client, or a new session whose file cannot be
# written (its folder's place taken by a file). The manager is told, and the process ends without
# writing and without another word to the manager. A held file is waited for as long as a quitting
# instance may hold it: the README's 5 s (its 4 s quit deadline and a second more; not less, and
# not long after); the others are refused at once. Columns: the session's path, the client id, the
# least and most milliseconds from the open to the error, and the case.
slack=$((3000 * ${QUILLOTRON_E2E_TIME_SCALE:-1}))
: >"$song/Not a folder"
refusals=(
    "$session_path|nBass|5000|$((5000 + slack))|held by another process"
    "$song/Quillotron.nBad|nB:ad|0|$slack|with a client id JACK cannot take"
    "$song/Not a folder/Quillotron.nNew|nNew|0|$slack|whose file cannot be written"
)
for refusal in "${refusals[@]}"; do
    IFS='|' read -r refused_path refused_id least most what <<<"$refusal"
    before="$(cksum <"$session_file")"
    start_manager
    start_app NSM_URL="$manager_url"
    wait_manager '^/nsm/server/announce ' "the announcement of a session $what"
    opened_at=$(($(date +%s%N) / 1000000))
    tell_manager open "$refused_path" "My Song" "$refused_id"
    wait_manager '^/error /nsm/client/open -1 ' "the error answer to a session $what"
    took=$(($(date +%s%N) / 1000000 - opened_at))
    refused_at="$(manager_mark)"
    [ "$took" -ge "$least" ] && [ "$took" -le "$most" ] || fail "a session $what: refused $took ms after the open, not within $least to $most ms"
    wait_for_exit "$pid" || fail "still running after refusing a session $what"
    [ "$exit_status" -eq 1 ] || fail "exit code $exit_status after refusing a session $what"
    grep -q 'cannot be opened' "$work/app.log" || fail "no word on standard error of the session $what"
    [ ! -e "$refused_path.settings" ] || [ "$refused_path" = "$session_path" ] || fail "a file written for a session $what"
    [ "$(cksum <"$session_file")" = "$before" ] || fail "the session's file written by a second process"
    heard_after "$((refused_at - 1))" '^/nsm/client/' && fail "a session $what: the manager told more after the error: $(tail -n +"$refused_at" "$manager_log")"
    tell_manager quit
    ok "a session $what: refused after $took ms, the manager told"
done
rm "$song/Not a folder"
pid="$second_pid" manager_log="$second_manager_log"
quit_with_sigterm

# The manager ends the client and starts it again at once, without waiting for the old process to
# end: the old one may hold the session's file for as long as its quit takes, up to its 4 s quit
# deadline, and the new one must wait for it rather than refuse the session. The old one runs on a
# JACK server of its own, frozen before the SIGTERM, so that its quit waits on that server until the
# deadline ends it: it provably holds the file when the new one is told to open the session.
quitting_server="$JACK_DEFAULT_SERVER-quitting"
JACK_DEFAULT_SERVER="$quitting_server" start_jack
start_manager
start_app NSM_URL="$manager_url" JACK_DEFAULT_SERVER="$quitting_server"
wait_manager "^/nsm/server/announce Quillotron .* $pid\$" "the announcement before the restart"
tell_manager open "$session_path" "My Song" nBass
wait_event 0 '^[0-9]+ ready ' "the start before the restart"
manager_heard '^/reply /nsm/client/open ' || fail "the open before the restart not answered"
check_window_at_open 1 "the session opened again, saved shown"
old_pid="$pid" old_log="${log_of[$pid]}"
before="$(cksum <"$session_file")"
kill -STOP "$jackd_pid"
until_deadline stopped "$jackd_pid" || fail "the old process's JACK server did not stop: state $(process_state "$jackd_pid")"
kill -TERM "$old_pid"
start_app NSM_URL="$manager_url"
wait_manager "^/nsm/server/announce Quillotron .* $pid\$" "the announcement after the restart"
# An instance holds its file for as long as it lives: the old one is alive, not yet a zombie.
old_state="$(process_state "$old_pid")"
[ -n "$old_state" ] && [ "$old_state" != Z ] || fail "the old process had ended before the new one was told to open the session"
opened_at=$(($(date +%s%N) / 1000000))
tell_manager open "$session_path" "My Song" nBass
answered_twice() { [ "$(heard_count '^\(/reply\|/error\) /nsm/client/open ')" -eq 2 ]; }
until_deadline answered_twice || fail "the open after the restart not answered"
took=$(($(date +%s%N) / 1000000 - opened_at))
manager_heard '^/error /nsm/client/open ' && fail "the session refused after the restart: $(grep '^/error' "$manager_log")"
wait_event 0 '^[0-9]+ ready ' "the start after the restart"
wait_for_exit "$old_pid" || fail "the old process still running after its quit deadline"
[ "$exit_status" -eq 143 ] && grep -q "the quit did not finish in time" "$old_log" ||
    fail "the old process did not hold the session until its quit deadline: exit status $exit_status; its log: $(tail -n 20 "$old_log")"
timeout 5 jack_lsp | grep -qx 'nBass:out_2' || fail "the new process not on JACK under the session's client id: $(timeout 5 jack_lsp)"
[ "$(cksum <"$session_file")" = "$before" ] || fail "the session's file written in the restart"
quit_with_sigterm
tell_manager quit
kill -CONT "$jackd_pid"
kill "$jackd_pid"
wait "$jackd_pid" 2>/dev/null
ok "restarted at once: the new process waited for the old one's quit and opened the session, answered after $took ms"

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

# A sound that crashes the instrument, saved with a session: the open that restores it dies, and
# the next one starts with the default sound, keeps the session's settings with the crashing sound
# in a copy in the session's own storage, beside its file, and tells the manager the session has
# changed, since what it plays is not what the session saved. The session's file holds the crashing
# sound until the session saves.
crash_path="$song/Quillotron.nCrash"
program_instrument="$instrument" instrument="$crashing_fixture"
open_crash_session() {
    start_manager
    start_app NSM_URL="$manager_url" "$@"
    wait_manager "^/nsm/server/announce Quillotron .* $pid\$" "the announcement of the session with a crashing sound"
    tell_manager open "$crash_path" "My Song" nCrash
}
open_crash_session QUILLOTRON_FIXTURE_SOUND=deadly
wait_manager '^/reply /nsm/client/open ' "the open of the session the crashing sound is saved with"
wait_event 0 '^[0-9]+ ready ' "the start that saves the crashing sound"
quit_with_sigterm
tell_manager quit
deadly="$(state_in "$crash_path.settings")"
[ -n "$deadly" ] || fail "the session's file holds no sound to crash with"
open_crash_session
wait_for_exit "$pid" || fail "the crashing sound did not end the open"
[ "$exit_status" -eq 134 ] && grep -q "CrashingSound fixture: restoring the deadly sound" "$work/app.log" ||
    fail "the open did not die restoring the crashing sound: exit status $exit_status; $(tail -n 20 "$work/app.log")"
tell_manager quit
open_crash_session
wait_manager '^/reply /nsm/client/open ' "the open after the crash"
wait_event 0 '^[0-9]+ ready ' "the start after the crash"
wait_event 0 '^[0-9]+ shown id=[0-9]+ kind=box ' "a box telling of the open that died"
wait_manager '^/nsm/client/is_dirty$' "the sound set aside told as a change"
manager_heard '^/nsm/client/is_clean$' && fail "the session told clean while its crashing sound was set aside"
[ "$(state_in "$crash_path.settings.before-crash")" = "$deadly" ] || fail "no copy with the crashing sound beside the session's file: $(ls -A "$song")"
[ -z "$(find "$work/config" -name '*.before-crash')" ] || fail "the copy kept outside the session: $(find "$work/config" -name '*.before-crash')"
[ "$(state_in "$crash_path.settings")" = "$deadly" ] || fail "the session's file changed before a save"
tell_manager save
wait_manager '^/reply /nsm/client/save ' "the save after the crash"
wait_manager '^/nsm/client/is_clean$' "clean once saved after the crash"
played="$(state_in "$crash_path.settings")"
[ -n "$played" ] && [ "$played" != "$deadly" ] || fail "the save after the crash did not hold the default sound"
quit_with_sigterm
tell_manager quit
instrument="$program_instrument"
ok "a crashing sound set aside in a session: a change of the session, its copy beside the session's file"

# No session to join: a manager that never opens one, and one that refuses the announcement with an
# error, as a manager with no session open does. The application runs on its own, as the first
# instance, and says so in its log: after the README's 5 seconds (not before, and not long after;
# the start itself takes a moment), and at once after a refusal, which it need not wait out.
# Columns: the manager's options, the least and most milliseconds from the start to running on
# its own, what the log says and what it must not, and the case.
slack=$((3000 * ${QUILLOTRON_E2E_TIME_SCALE:-1}))
alone=(
    "|5000|$((5000 + slack))|opened a session within 5 s: Quillotron runs on its own|refused|a manager that never opens a session"
    "--refuse|0|4999|refused Quillotron: Sorry, but there's no session open for this application to join.|within 5 s|a manager that refuses the announcement"
)
for case in "${alone[@]}"; do
    IFS='|' read -r options least most said unsaid what <<<"$case"
    rm -f "$settings"
    # shellcheck disable=SC2086
    start_manager $options
    started_at=$(($(date +%s%N) / 1000000))
    start_app NSM_URL="$manager_url"
    wait_manager "^/nsm/server/announce Quillotron .* $pid\$" "the announcement to $what"
    wait_event 0 '^[0-9]+ ready instance=Quillotron ' "a start on its own after $what"
    took=$(($(date +%s%N) / 1000000 - started_at))
    [ "$took" -ge "$least" ] && [ "$took" -le "$most" ] || fail "$what: on its own $took ms after the start, not within $least to $most ms"
    timeout 5 jack_lsp | grep -qx 'Quillotron:out_2' || fail "$what: not on JACK under its own name: $(timeout 5 jack_lsp)"
    grep -qF "$said" "$work/app.log" || fail "$what: the log does not say '$said'"
    grep -q "runs on its own" "$work/app.log" || fail "$what: the log does not say it runs on its own"
    grep -qF "$unsaid" "$work/app.log" && fail "$what: the log says '$(grep -F "$unsaid" "$work/app.log")'"
    quit_with_sigterm
    # Not one word to the manager after the announcement: no session's state, no window's.
    grep -qv '^url \|^/nsm/server/announce \|^client ' "$manager_log" && fail "$what: the manager was told more: $(cat "$manager_log")"
    [ -f "$settings" ] || fail "$what: its own settings file was not written"
    tell_manager quit
    ok "$what: on its own after $took ms, with a line in the log"
done

echo "session manager: $passed passed, 0 failed"
