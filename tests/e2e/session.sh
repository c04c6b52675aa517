# What the end-to-end scripts share: one application session on the test X display and JACK server,
# and what the X server and the settings file show of it.
# shellcheck shell=bash

# The main windows that are on screen. JUCE creates a window, unmapped at 0,0, before the
# application has placed it, so a window that merely exists is not yet the one the musician sees.
# The window the instrument's editor lives in bears the application's class too; it lies inside a
# main window, not on the desktop or in a window manager's frame.
quillotron_shown_windows() {
    local w parent
    for w in $(xdotool search --onlyvisible --classname '^Quillotron$' 2>/dev/null); do
        parent="$(xwininfo -children -id "$w" 2>/dev/null | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p')"
        xprop -id "$parent" WM_CLASS 2>/dev/null | grep -q '"Quillotron"' || echo "$w"
    done
}

# "x,y" of a window's top-left corner on the screen.
quillotron_window_position() {
    xwininfo -id "$1" | sed -n 's/^ *Absolute upper-left [XY]: *//p' | paste -sd, -
}

# True once the first main window is at "x,y". A window manager may show the window where it likes
# a moment before the application's own placement reaches it.
main_window_at() { [ "$(quillotron_window_position "$(quillotron_shown_windows | head -n 1)")" = "$1" ]; }

# The rest needs app, instrument, work (a scratch folder) and settings (the file in work/config).
# The application runs with --verbose, so that its log tells what happened when a script fails.
pid=""

fail() { echo "FAIL: $*"; [ -f "$settings" ] && cat "$settings"; exit 1; }

key() { sed -n "s/.*name=\"$1\" val=\"\([^\"]*\)\".*/\1/p" "$settings"; }

has_key() { grep -q "name=\"$1\"" "$settings"; }

# True once a window manager, if there is one, manages the main window (it has set the window's
# WM_STATE), as it does by the time a musician's first click comes.
window_manager_took_main_window() {
    [ -z "${QUILLOTRON_WINDOW_MANAGER:-}" ] && return 0
    local main
    main="$(quillotron_shown_windows | head -n 1)"
    [ -n "$main" ] && xprop -id "$main" WM_STATE 2>/dev/null | grep -q 'window state: Normal'
}

# Starts the application and waits until it plays on JACK and its window is shown (and, under a
# window manager, active); sets pid.
launch() {
    XDG_CONFIG_HOME="$work/config" QUILLOTRON_PLUGIN_PATH="$instrument" "$app" --verbose >"$work/app.log" 2>&1 &
    pid=$!

    local i
    for i in $(seq 1 200); do
        timeout 5 jack_lsp 2>/dev/null | grep -q '^Quillotron:out_2$' && [ -n "$(quillotron_shown_windows)" ] &&
            window_manager_took_main_window && return 0
        kill -0 "$pid" 2>/dev/null || fail "the application exited at start: $(cat "$work/app.log")"
        sleep 0.1
    done
    fail "after 20 s: JACK ports: $(timeout 5 jack_lsp 2>/dev/null | grep -c '^Quillotron:'), shown windows: $(describe_windows)," \
        "managed: $(window_manager_took_main_window && echo yes || echo no); log: $(tail -5 "$work/app.log")"
}

# Quits an instance (pid by default) as the system does: SIGTERM, then at most 10 s for it to end,
# with exit code 0. The quit watchdog ends a stuck quit in 4 s, so 10 s is never a normal wait.
quit_with_sigterm() {
    local target="${1:-$pid}"
    kill -TERM "$target"
    local i
    for i in $(seq 1 100); do
        kill -0 "$target" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$target" 2>/dev/null && fail "still running 10 s after SIGTERM"
    wait "$target"
    local code=$?
    [ "$code" -eq 0 ] || fail "exit code $code after SIGTERM; log: $(tail -40 "$work/app.log" 2>/dev/null)"
}

# Presses on the instrument's first knob and drags it, then returns, the button still held, once
# the instrument has drawn the knob turned. The instrument's editor is its own X window inside ours,
# and reads its events when the host lets it idle, so the press and the motion wait in its queue
# until then.
press_and_drag_first_knob() {
    local editor="" before
    find_editor() {
        editor="$(xwininfo -tree -id "$(quillotron_shown_windows | head -n 1)" |
            sed -n 's/^ *\(0x[0-9a-f]*\) "Quillotron".* +\([-0-9]*\)+\([-0-9]*\)$/\1 \2 \3/p' | head -n 1)"
        [ -n "$editor" ]
    }
    editor_pixels() { import -silent -window "${editor%% *}" rgb:- 2>/dev/null | md5sum; }
    knob_turned() { [ "$(editor_pixels)" != "$before" ]; }

    wait_for find_editor || fail "the instrument's editor never appeared inside the window"
    local editor_id editor_x editor_y
    read -r editor_id editor_x editor_y <<<"$editor"
    before="$(editor_pixels)"
    local x=$((editor_x + 319)) y=$((editor_y + 196))
    xdotool mousemove "$x" "$y" mousedown 1 mousemove "$x" $((y + 15)) mousemove "$x" $((y + 30))
    wait_for knob_turned || fail "the instrument's editor ($editor_id) never drew the drag"
}

# Starts a JACK server of the script's own (JACK_DEFAULT_SERVER names it) and waits for it; sets
# jackd_pid. For scripts that stop or freeze the server, so that no other test is harmed.
start_jack() {
    jackd --no-realtime -d dummy -r 48000 -p 64 >>"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    local i
    for i in $(seq 1 50); do jack_lsp >/dev/null 2>&1 && return 0; sleep 0.1; done
    fail "JACK server did not start"
}

# Writes a settings file with only the window's position.
write_position() {
    mkdir -p "$work/config"
    cat >"$settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="windowX" val="$1"/>
  <VALUE name="windowY" val="$2"/>
</PROPERTIES>
XML
}

# The Options menu and the Audio/MIDI settings dialog, driven with the mouse and the keyboard.

# JUCE shows the menu in a window of its own, named "menu".
menu_window() { xdotool search --onlyvisible --name '^menu$' 2>/dev/null; }

dialog() { xdotool search --onlyvisible --name '^Audio/MIDI Settings$' 2>/dev/null; }

no_dialog() { [ -z "$(dialog)" ]; }

# Up to 10 s: the sanitizer builds run these scripts too, on a loaded machine.
wait_for() {
    local i
    for i in $(seq 1 100); do
        "$@" >/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# Presses "Options" (8,6 inside the window, 60 pixels wide on the title bar) and keeps it held: the
# menu must open on the press. Sets menu.
#
# The window is given the keyboard focus first, as a window manager does on the first click. There
# is none on this display, and JUCE closes a menu at once if its application has not had the focus
# by then; the focus a press asks for may come too late.
#
# On a loaded machine the focus may still arrive late, so a press that shows no menu is let go and
# tried again, as a musician would. A menu that opened only on release would never be seen here.
open_menu() {
    local main position attempt
    main="$(quillotron_shown_windows | head -n 1)"
    position="$(quillotron_window_position "$main")"
    for attempt in 1 2 3; do
        xdotool windowfocus "$main" 2>/dev/null
        sleep 0.3
        xdotool mousemove $((${position%,*} + 38)) $((${position#*,} + 15)) mousedown 1
        if wait_for menu_window; then
            menu="$(menu_window)"
            return 0
        fi
        echo "note: no menu on press $attempt; shown: $(describe_windows)"
        xdotool mouseup 1
        sleep 0.5
    done
    fail "no menu while the button is held down; shown: $(describe_windows)"
}

# Drags onto a menu entry ("first" or "last") and lets go there, as one gesture with the press,
# then waits for what the entry does (a command that succeeds once it has happened). (A release over
# the menu within a quarter of a second of it opening is ignored by JUCE, so that a quick click
# leaves the menu open; waiting makes the release count whatever the machine's load.) Should the
# release still go unseen on a loaded machine, a musician would click the entry of a menu still
# open, or open the menu again; so does this, once. Arguments: entry, what it does, and that in
# words for a failure.
choose_menu_entry() {
    local entry="$1" done_check="$2" description="$3" attempt position height x y chosen=""
    for attempt in 1 2; do
        position="$(quillotron_window_position "$menu")"
        height="$(xwininfo -id "$menu" | sed -n 's/^ *Height: *//p')"
        x=$((${position%,*} + 30))
        y=$((${position#*,} + 12))
        [ "$entry" = last ] && y=$((${position#*,} + height - 14))
        xdotool mousemove "$x" "$y" sleep 0.4 mouseup 1
        wait_for "$done_check" && { chosen=yes; break; }
        echo "note: nothing after the release on the $entry entry; shown: $(describe_windows)"
        if [ -n "$(menu_window)" ]; then
            xdotool mousemove "$x" "$y" click 1
            wait_for "$done_check" && { chosen=yes; break; }
        fi
        [ "$attempt" -eq 1 ] && open_menu
    done
    [ -n "$chosen" ] || fail "$description after choosing the $entry entry; shown: $(describe_windows)"
    [ -z "$(menu_window)" ] || fail "the menu stayed open after a choice"
}

choose_audio_midi_settings() { choose_menu_entry first dialog "no window titled \"Audio/MIDI Settings\""; }

# The application's shown windows by name, for failure messages.
describe_windows() {
    local w
    for w in $(quillotron_shown_windows); do
        printf '%s "%s" at %s; ' "$w" "$(xdotool getwindowname "$w" 2>/dev/null)" "$(quillotron_window_position "$w")"
    done
}

# Types a key into a window as a musician does: the window gets the keyboard focus, and the key goes
# down and up again on the X server. (Sending the key to the window instead leaves it held down when
# the key closes the window: xdotool cannot address the key-up to a window that has gone, and the
# server then repeats the key into whatever has the focus next, the next instance's menus included.)
# Arguments: window, key.
type_key_into() {
    xdotool windowfocus --sync "$1" 2>/dev/null
    xdotool key "$2"
}

# Closes the dialog with Escape. A key typed the moment the dialog appears was once lost on a loaded
# machine, so a dialog still open after a while gets a second press.
close_dialog_with_escape() {
    local attempt
    for attempt in 1 2; do
        type_key_into "$(dialog)" Escape
        wait_for no_dialog && return 0
        echo "note: the dialog still open after Escape $attempt; shown: $(describe_windows)"
    done
    fail "Escape did not close the dialog"
}
