# What the end-to-end scripts share: one application session on the script's own X display and
# JACK server (hermetic.sh), and what the application tells of it through its test channel.
#
# The application appends an event to $channel/events after each thing it has done, numbered;
# a script notes the number of the last event (mark), does one thing, and waits for the event that
# tells it happened after that mark. A gesture is sent once: an acknowledgement that never comes
# is a failure that lists what the application did receive.
# shellcheck shell=bash

source "$(dirname "${BASH_SOURCE[0]}")/deadline.sh"
source "$(dirname "${BASH_SOURCE[0]}")/desktop_scale.sh"
source "$(dirname "${BASH_SOURCE[0]}")/stored_keys.sh"

# The rest needs app, instrument, work (a scratch folder) and settings (the file in work/config).
# The application runs with --verbose, so that its log tells what happened when a script fails.
pid=""
channel=""
launches=0
declare -A log_of # each started instance's log, by its pid

fail() {
    echo "FAIL: $*"
    [ -n "$channel" ] && [ -f "$channel/events" ] && { echo "-- the application's last events:"; tail -n 25 "$channel/events"; }
    [ -n "${settings:-}" ] && [ -f "$settings" ] && { echo "-- the settings file:"; cut -c 1-400 "$settings" | head -c 20000; }
    exit 1
}

key() { sed -n "s/.*name=\"$1\" val=\"\([^\"]*\)\".*/\1/p" "$settings"; }

has_key() { grep -q "name=\"$1\"" "$settings"; }

stored_keys="$key_audioSetup $key_shouldMuteInput $key_filterState $key_windowX $key_windowY"

check_every_key_stored() {
    local k
    for k in $stored_keys; do has_key "$k" || fail "key $k not stored $1"; done
}

#==================================================================================================
# Events and commands.

# The number of the application's last event, 0 before the first.
mark() {
    local last
    last="$(tail -n 1 "$channel/events" 2>/dev/null | cut -d' ' -f1)"
    echo "${last:-0}"
}

# Prints the first event after a mark whose line matches an extended regular expression.
event_after() {
    awk -v m="$1" -v re="$2" '$1 > m && $0 ~ re { print; found = 1; exit } END { exit ! found }' "$channel/events" 2>/dev/null
}

# Prints the value of one field of an event line.
field() { sed -n "s/.* $2=\(\"[^\"]*\"\|[^ ]*\).*/\1/p" <<<"$1" | tr -d '"'; }

# Blocks until the application tells anything after a mark, ends, or the seconds pass: tail
# follows the file as the kernel reports it growing.
await_event_after() {
    local since="$1" seconds="$2" follower follower_pid line
    exec {follower}< <(exec tail -n +"$((since + 1))" -F ${pid:+--pid="$pid"} "$channel/events" 2>/dev/null)
    follower_pid=$!
    IFS= read -r -t "$seconds" -u "$follower" line
    local got=$?
    kill "$follower_pid" 2>/dev/null
    exec {follower}<&-
    return "$got"
}

# Waits for an event after a mark and sets event to it. Fails, saying what the application did
# tell, when the deadline passes or the application ends first. Arguments: mark, regex, what it
# means, and optionally a command that describes more for a failure.
event=""
wait_event() {
    local since="$1" pattern="$2" what="$3" end=$((SECONDS + $(deadline_seconds))) seen
    while :; do
        seen="$(mark)"
        event="$(event_after "$since" "$pattern")" && return 0
        if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
            event="$(event_after "$since" "$pattern")" && return 0
            fail "$what: the application ended first; its log: $(tail -n 40 "$work/app.log")"
        fi
        [ "$SECONDS" -lt "$end" ] ||
            fail "$what: no event /$pattern/ after event $since within $(deadline_seconds) s${4:+; $($4)}"
        await_event_after "$seen" "$((end - SECONDS + 1))"
    done
}

# Sends one command line to the application and prints its answer.
command_app() {
    timeout "$(deadline_seconds)" socat -t"$(deadline_seconds)" - "UNIX-CONNECT:$channel/socket" <<<"$1" 2>&1
}

# Returns once the application has handled everything before it, its window watch and the X
# server included.
sync_app() {
    local answer
    answer="$(command_app sync)"
    [[ "$answer" == synced* ]] || fail "no answer to sync: $answer"
}

# Runs a check of what the application has told, after a sync, and again after each event it
# tells from then on, until the check holds; at most until the deadline.
until_synced() {
    local end=$((SECONDS + $(deadline_seconds))) seen
    sync_app
    while :; do
        seen="$(mark)"
        "$@" >/dev/null 2>&1 && return 0
        [ "$SECONDS" -lt "$end" ] || return 1
        await_event_after "$seen" "$((end - SECONDS + 1))"
    done
}

# The latest event about a window (shown, moved or active): its bounds and whether it is active.
window_bounds() { awk -v id="$1" '$2 ~ /^(shown|moved)$/ && $3 == "id=" id { b = $0 } END { sub(/.* bounds=/, "", b); sub(/ .*/, "", b); print b }' "$channel/events"; }
window_active() { awk -v id="$1" '$2 ~ /^(shown|active)$/ && $3 == "id=" id { a = $0 } END { sub(/.* active=/, "", a); sub(/ .*/, "", a); print a }' "$channel/events"; }
window_gone() { grep -q "^[0-9]* hidden id=$1\$" "$channel/events"; }

#==================================================================================================
# The application.

# Starts the application with a channel of its own and a log of its own; sets pid and channel. Extra arguments are
# environment assignments for it.
app_arguments=() # given to the application after --verbose
start_app() {
    launches=$((launches + 1))
    channel="$work/channel$launches"
    mkdir -p "$channel"
    env "$@" QUILLOTRON_TEST_CHANNEL="$channel" XDG_CONFIG_HOME="$work/config" QUILLOTRON_PLUGIN_PATH="$instrument" \
        "$app" --verbose "${app_arguments[@]}" >"$work/app$launches.log" 2>&1 &
    pid=$!
    log_of[$pid]="$work/app$launches.log"
    # app.log is always the latest instance's.
    ln -sfn "app$launches.log" "$work/app.log"
}

# Starts the application and waits until it plays and its main window is shown; sets main (the
# window's id in the events), main_xid (its X window) and main_event (the event that showed it).
launch() {
    start_app "$@"
    wait_event 0 '^[0-9]+ ready ' "the start"
    wait_event 0 '^[0-9]+ shown id=[0-9]+ kind=main ' "the main window"
    main_event="$event"
    main="$(field "$main_event" id)"
    main_xid="$(field "$main_event" xid)"
}

# Waits for a process this script started to end, at most until the deadline; sets exit_status.
# False, the process left running, when the deadline came first: a watchdog interrupts the wait.
exit_status=""
wait_for_exit() {
    local target="$1" watchdog
    trap ':' USR1
    # A sleep ended early by the kill below fails, and then signals nothing.
    sleep "$(deadline_seconds)" && kill -USR1 $$ &
    watchdog=$!
    wait "$target"
    exit_status=$?
    pkill -P "$watchdog" sleep 2>/dev/null
    wait "$watchdog" 2>/dev/null
    trap - USR1
    ! kill -0 "$target" 2>/dev/null
}

# What a log says of a crash: a sanitizer's report or the stack the application printed, whole,
# then the log's last lines.
crash_report() {
    grep -m1 -A60 -E 'ERROR: AddressSanitizer|runtime error|Quillotron crashed' "$1" 2>/dev/null
    echo "-- its last lines:"
    tail -n 40 "$1" 2>/dev/null
}

# Quits an instance (pid by default) as the system does: SIGTERM, then waits for the process to
# end, with exit code 0. The quit watchdog ends a stuck quit in 4 s, so the deadline is never a
# normal wait.
quit_with_sigterm() {
    local target="${1:-$pid}"
    kill -TERM "$target"
    wait_for_exit "$target" || fail "still running $(deadline_seconds) s after SIGTERM"
    [ "$exit_status" -eq 0 ] || fail "exit code $exit_status after SIGTERM; its log: $(crash_report "${log_of[$target]:-$work/app.log}")"
}

# Starts a JACK server for a script that stops, freezes or kills it (JACK_DEFAULT_SERVER names it,
# a fixed name: a killed server's place in JACK's registry goes back only to a server of the same
# name) and waits for it; sets jackd_pid.
jackd_pid=""
start_jack() {
    jackd --no-realtime -d dummy -r 48000 -p 64 >>"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    until_deadline timeout 5 jack_lsp || fail "the JACK server did not start: $(tail -5 "$work/jackd.log")"
}

# A process's state as the kernel tells it (R, S, T for stopped...): the field after the name,
# which may itself hold spaces and parentheses.
process_state() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1; }
stopped() { [ "$(process_state "$1")" = T ]; }

# Kills the script's own server (hermetic.sh's, JACK or PipeWire) as a crash would, or starts it
# again; each returns once the server has gone, or is ready to take clients.
kill_server() { "$QUILLOTRON_E2E_SERVER_CONTROL" kill >/dev/null || fail "the server could not be killed"; }
start_server() {
    local answer
    answer="$("$QUILLOTRON_E2E_SERVER_CONTROL" start)" || fail "the server did not start again: $answer"
}

# The server's playback ports, where a sound card's speakers are, in the server's order:
# system:playback_1 and _2 on JACK's dummy backend, nullsink:playback_FL and _FR on PipeWire.
playback_ports() {
    timeout 5 jack_lsp -p -t | awk '/^[^ \t]/ { port = $0 } /properties: input,physical,/ { physical = port }
        /audio$/ && port == physical { print port }'
}

# Writes a settings file with only the window's position.
write_position() {
    mkdir -p "$work/config"
    cat >"$settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="$key_windowX" val="$1"/>
  <VALUE name="$key_windowY" val="$2"/>
</PROPERTIES>
XML
}

# True once the main window's latest bounds, as the application knows them, start at "x,y". A
# window manager may show the window where it likes a moment before the application's own
# placement reaches it.
main_window_at() { [[ "$(window_bounds "$main")" == "$1",* ]]; }

wait_main_window_at() {
    until_synced main_window_at "$1" || fail "$2: the window is at $(window_bounds "$main"), not $1"
}

# Waits until a save after a mark leaves the settings file as a check wants it, looking again at
# each save the application tells of. Arguments: mark, the check, what it means.
wait_saved() {
    local since="$1" check="$2" what="$3" end=$((SECONDS + $(deadline_seconds))) seen
    while :; do
        seen="$(mark)"
        event_after "$since" '^[0-9]+ settings-written ' >/dev/null && "$check" && return 0
        [ "$SECONDS" -lt "$end" ] || fail "$what: not in the settings file"
        await_event_after "$seen" "$((end - SECONDS + 1))"
    done
}

#==================================================================================================
# Gestures: real X input, sent once, each followed by the application's acknowledgement.

# For a failure: what the X server has under the pointer, and where it shows the main window.
describe_pointer() {
    echo "pointer: $(xdotool getmouselocation 2>/dev/null); the main window $(printf '0x%x' "$main_xid") on the screen at" \
        "$(xwininfo -id "$main_xid" 2>/dev/null | sed -n 's/^ *Absolute upper-left [XY]: *//p' | paste -sd, -)"
}

# Where a part of the main window's title bar ("options" or "close") is now, as "x,y,w,h": the
# window may have moved or grown since it was shown. The close button keeps its distance from the
# window's right edge, Options from its left.
main_part() {
    local px py pw ph sx sy sw nx ny nw
    sync_app
    IFS=, read -r px py pw ph <<<"$(field "$main_event" "$1")"
    IFS=, read -r sx sy sw _ <<<"$(field "$main_event" bounds)"
    IFS=, read -r nx ny nw _ <<<"$(window_bounds "$main")"
    if [ "$1" = close ]; then
        echo "$((px - sx - sw + nx + nw)),$((py - sy + ny)),$pw,$ph"
    else
        echo "$((px - sx + nx)),$((py - sy + ny)),$pw,$ph"
    fi
}

# "x y" of the centre of a "x,y,w,h" rectangle.
centre_of() { IFS=, read -r x y w h <<<"$1"; echo "$((x + w / 2)) $((y + h / 2))"; }

# Gives a window the keyboard focus, as a window manager does on the first click, and waits until
# the application's window holds it. There is no window manager on a bare display, and JUCE closes
# a menu at once if its application has not had the focus by then.
focus_window() {
    local id="$1" xid="$2"
    xdotool windowfocus "$xid" 2>/dev/null
    is_active() { [ "$(window_active "$id")" = 1 ]; }
    until_synced is_active || fail "window $id never got the keyboard focus"
}

# Presses "Options" and keeps it held: the menu must open on the press. Sets menu (its id) and
# menu_event.
open_menu() {
    focus_window "$main" "$main_xid"
    local since options
    options="$(main_part options)"
    since="$(mark)"
    # shellcheck disable=SC2046
    xdotool mousemove $(centre_of "$options") mousedown 1
    wait_event "$since" "^[0-9]+ mouse-down component=Options " "pressing Options at $(centre_of "$options")" describe_pointer
    wait_event "$since" '^[0-9]+ shown id=[0-9]+ kind=menu ' "the menu on pressing Options"
    menu_event="$event"
    menu="$(field "$menu_event" id)"
}

# Drags from Options onto an entry of the open menu ("first" or "last") and lets go there, as one
# gesture with the press, then waits for the menu's answer. The release comes once the menu has
# highlighted the entry, so once it has seen the pointer there with the button held (it looks at
# the pointer on a timer of its own), and once the application has said the menu takes a release:
# JUCE ignores one within 250 ms of the menu's opening. Arguments: entry, the expected item id.
choose_menu_entry() {
    local entry="$1" id="$2" items target index since
    items="$(field "$menu_event" items)"
    if [ "$entry" = first ]; then
        target="${items%%;*}" index=1
    else
        target="${items##*;}" index="$(tr ';' '\n' <<<"$items" | wc -l)"
    fi
    # shellcheck disable=SC2046
    xdotool mousemove $(centre_of "$target")
    highlighted() { [ "$(awk -v id="$menu" '$2 == "highlight" && $3 == "id=" id { e = $4 } END { print e }' "$channel/events")" = "entry=$index" ]; }
    until_synced highlighted || fail "the menu never highlighted its $entry entry under the pointer ($(describe_pointer))"
    takes_release() { grep -q "^[0-9]* takes-release id=$menu\$" "$channel/events"; }
    until_synced takes_release || fail "the menu never said it takes a release"
    since="$(mark)"
    xdotool mouseup 1
    wait_event "$since" "^[0-9]+ menu-result id=$id\$" "letting go on the $entry entry of the menu"
    wait_event "$since" "^[0-9]+ hidden id=$menu\$" "the menu closing after a choice"
}

# Chooses Audio/MIDI Settings... and waits for the dialog; sets dialog and dialog_xid.
choose_audio_midi_settings() {
    local since shown
    since="$(mark)"
    choose_menu_entry first 1
    wait_event "$since" '^[0-9]+ shown id=[0-9]+ kind=dialog title="Audio/MIDI Settings" ' "the settings dialog"
    shown="$event"
    dialog="$(field "$shown" id)"
    dialog_xid="$(field "$shown" xid)"
}

# Types a key into a window as a musician does: the window gets the keyboard focus, and the key goes
# down and up again on the X server. (Sending the key to the window instead leaves it held down when
# the key closes the window: xdotool cannot address the key-up to a window that has gone, and the
# server then repeats the key into whatever has the focus next.) Arguments: id, X window, key.
type_key_into() {
    focus_window "$1" "$2"
    xdotool key "$3"
}

close_dialog_with_escape() {
    local since
    since="$(mark)"
    type_key_into "$dialog" "$dialog_xid" Escape
    wait_event "$since" "^[0-9]+ hidden id=$dialog\$" "Escape in the settings dialog"
}

# Presses on the instrument's first knob and drags it, then returns, the button still held, once
# the instrument has told the application of the turn (a gesture's start and a parameter change).
# The instrument's editor is its own X window inside ours.
press_and_drag_first_knob() {
    local editor since x y
    wait_event 0 '^[0-9]+ shown id=[0-9]+ kind=editor ' "the instrument's editor window"
    editor="$event"
    IFS=, read -r x y _ _ <<<"$(field "$editor" bounds)"
    since="$(mark)"
    xdotool mousemove $((x + 319)) $((y + 196)) mousedown 1 mousemove $((x + 319)) $((y + 211)) mousemove $((x + 319)) $((y + 226))
    wait_event "$since" '^[0-9]+ gesture-begin ' "pressing the first knob"
    wait_event "$since" '^[0-9]+ parameter ' "dragging the first knob"
}
