#!/usr/bin/env bash
# Where a plug-in's editor lies in the main window, and who gets the clicks. An editor that puts
# itself at the origin of its parent window, as JUCE-built ones do, stays exactly below the title
# bar, through a size request and a reset; the title bar shows its own colour all along its width,
# and its Options button opens the menu; a click in the editor reaches the plug-in, one on Options
# does not. The title bar and the Options button also with our instrument and with a plug-in that
# has no editor. Needs DISPLAY and a running JACK server (hermetic.sh). Arguments: app, the folder of the
# plug-ins (the build's vst/).
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
plugins="$2"
work="$(mktemp -d)"
trap 'xdotool mouseup 1 2>/dev/null; kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"
export QUILLOTRON_FIXTURE_CLICKS="$work/clicks"

# The title bar's colour (the restyled look's; a plug-in without an editor leaves the window JUCE's
# default look), and two of its rows: its first below the border and its last, above the editor.
# The buttons and the title on it lie between the two.
restyled_title_bar="#101010"
title_bar_rows="2 26"
title_bar_colour="$restyled_title_bar"

main_window() { echo "$main_xid"; }

window_size() { xwininfo -id "$1" | sed -n 's/^ *\(Width\|Height\): *//p' | paste -sd' ' -; }

window_position() { xwininfo -id "$1" | sed -n 's/^ *Absolute upper-left [XY]: *//p' | paste -sd, -; }

# The colours of one row of a window, between its left and right borders.
row_colours() {
    local width height
    read -r width height <<<"$(window_size "$1")"
    import -silent -window "$1" -crop "$((width - 2))x1+1+$2" +repage -depth 8 -format %c histogram:info:- |
        sed -n 's/.*\(#[0-9A-F]\{6\}\).*/\1/p' | sort -u | paste -sd' ' -
}

title_bar_clean() {
    local row
    for row in $title_bar_rows; do
        [ "$(row_colours "$(main_window)" "$row")" = "$title_bar_colour" ] || return 1
    done
}

# A window that has just grown may show its new part unpainted for a moment: the pixels are waited
# for, as they are what this checks.
check_title_bar() {
    local row
    until_deadline title_bar_clean && return 0
    for row in $title_bar_rows; do
        echo "row $row of the title bar: $(row_colours "$(main_window)" "$row")"
    done
    fail "$1: the title bar is not $title_bar_colour all along its width"
}

# The fixture's window on the screen: "number x y width height"; the fixture numbers the editors it
# opens.
origin_editor() {
    xwininfo -root -tree | sed -n 's/^ *0x[0-9a-f]* "Quillotron Origin Editor \([0-9]*\)": ()  \([0-9]*\)x\([0-9]*\)+[-0-9]*+[-0-9]*  +\([-0-9]*\)+\([-0-9]*\)$/\1 \4 \5 \2 \3/p' | head -n 1
}

# True when the fixture's window fills the window's content exactly: the main window's border
# around it on three sides, the title bar above it. Optionally of a given size.
editor_below_title_bar() {
    local number ex ey ew eh mx my mw mh border
    read -r number ex ey ew eh <<<"$(origin_editor)"
    [ -n "${number:-}" ] || return 1
    [ -z "${1:-}" ] || [ "$ew $eh" = "$1" ] || return 1
    IFS=, read -r mx my <<<"$(window_position "$(main_window)")"
    read -r mw mh <<<"$(window_size "$(main_window)")"
    border=$(( (mw - ew) / 2 ))
    [ $((mw - ew)) -eq $((2 * border)) ] && [ "$border" -ge 0 ] && [ "$border" -le 2 ] &&
        [ "$ex" -eq $((mx + border)) ] && [ "$ey" -eq $((my + mh - eh - border)) ] &&
        [ $((ey - my)) -ge 20 ]
}

# Checked once the application has laid out what it was told and the X server has carried out its
# requests; the plug-in's window is the plug-in's, and the X server tells where it is.
check_editor_below_title_bar() {
    sync_app
    until_deadline editor_below_title_bar "${2:-}" && return 0
    fail "$1: the editor ($(origin_editor)) does not lie below the title bar of the window" \
        "($(window_position "$(main_window)") $(window_size "$(main_window)"))"
}

clicks_recorded() { [ -f "$QUILLOTRON_FIXTURE_CLICKS" ] && wc -l <"$QUILLOTRON_FIXTURE_CLICKS" || echo 0; }

# An editor at the origin of its parent.
instrument="$plugins/fixtures/QuillotronOriginEditor.so"
launch
check_editor_below_title_bar "at the start"
check_title_bar "at the start"
read -r editor x y width height <<<"$(origin_editor)"

# A click in the editor reaches the plug-in, which asks for a bigger editor, and the window follows.
since="$(mark)"
xdotool mousemove $((x + 20)) $((y + 20)) click 1
wait_event "$since" "^[0-9]+ editor-size size=$((width + 80))x$((height + 40))\$" "a click in the editor: the plug-in's size request"
[ "$(clicks_recorded)" -eq 1 ] || fail "the plug-in recorded $(clicks_recorded) clicks for one"
check_editor_below_title_bar "after a size request" "$((width + 80)) $((height + 40))"
check_title_bar "after a size request"

# A click on Options opens the menu and does not reach the plug-in; the reset makes a new editor,
# at the size the plug-in last asked for.
open_menu
[ "$(clicks_recorded)" -eq 1 ] || fail "the click on Options reached the plug-in"
since="$(mark)"
choose_menu_entry last 4
wait_event "$since" "^[0-9]+ editor-created " "no new editor after \"Reset to default state\""
new_editor() { [ "$(origin_editor | cut -d' ' -f1)" != "$editor" ]; }
sync_app
until_deadline new_editor || fail "the plug-in opened no new editor window after the reset: $(origin_editor)"
check_editor_below_title_bar "after a reset" "$((width + 80)) $((height + 40))"
check_title_bar "after a reset"
quit_with_sigterm

# Our instrument, and plug-ins without an editor: the title bar and its Options button.
while read -r instrument title_bar_colour; do
    instrument="$plugins/$instrument"
    launch
    check_title_bar "with $(basename "$instrument")"
    open_menu
    quit_with_sigterm
    xdotool mouseup 1
done <<CASES
Quillotron.so $restyled_title_bar
fixtures/QuillotronNoEditor.so #263238
fixtures/QuillotronNull.so #263238
CASES

echo "editor placement: 1 passed, 0 failed"
