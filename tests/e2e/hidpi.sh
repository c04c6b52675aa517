#!/usr/bin/env bash
# Plug-in editors at a desktop's scale (hermetic.sh --scale N): four fixtures that take the scale
# as plug-ins do (following their window, scaling themselves when told, ignoring it, and scaling
# themselves as editors built with JUCE's VST 2 wrapper do) and our instrument. Each editor fills
# the window below its title bar exactly, at its own pixels, and stays so: it neither grows nor asks
# again while the application looks at it, and the memory stays put; the other windows that an
# editor keeps beside its own keep their sizes. A size the editor asks for resizes the window; our
# instrument goes from compact to large and back through its own button.
# Each editor is fitted again when the desktop's scale changes while the application runs (to the
# next of 1, 2 and 3: 1 to 2, 2 to 3, 3 to 1) and when it changes back. At 3 an editor's size in
# pixels that is no whole number of units is shown in the nearest: a pixel larger or smaller.
# Needs DISPLAY, xsettingsd and a running JACK server (hermetic.sh). Arguments: app, the folder of
# the plug-ins (the build's vst/), the desktop's scale.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
plugins="$2"
scale="$3"
# The desktop's scale now; the script changes it to the next of 1, 2 and 3, so that the three
# starts together change between each two both ways, and changes it back.
desktop="$scale"
other_scale=$((scale % 3 + 1))
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"

# Sizes as the X server has them, in pixels: "x y width height"; nothing for no window (xwininfo
# without one would wait for a click).
x_geometry() {
    [ -n "$1" ] || return 1
    xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
                             /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print x, y, w, h }'
}

# The plug-in's own window, found by the name it gives it.
plugin_window() { xwininfo -root -tree | awk -v name="\"$1\":" 'index($0, " " name " ") { print $1; exit }'; }

resident_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }

# Pixels at the desktop's scale in the nearest whole number of units, halves up: "width height".
in_whole_units() {
    local width height
    read -r width height <<<"$1"
    echo "$(((width + desktop / 2) / desktop * desktop)) $(((height + desktop / 2) / desktop * desktop))"
}

# True when the plug-in's window fills the main window below its title bar: the main window's
# border (at most 2 units) on three sides, a title bar of at least 20 units above. Optionally the
# plug-in's window has a given size, or the nearest whole units of it: JUCE's host gives the
# plug-in's window the size of its place.
editor_fills_window() {
    local editor ex ey ew eh mx my mw mh border
    editor="$(plugin_window "$1")"
    [ -n "$editor" ] || return 1
    read -r ex ey ew eh <<<"$(x_geometry "$editor")"
    read -r mx my mw mh <<<"$(x_geometry "$main_xid")"
    [ -z "${2:-}" ] || [ "$ew $eh" = "$(in_whole_units "$2")" ] || return 1
    border=$(((mw - ew) / 2))
    [ $((mw - ew)) -eq $((2 * border)) ] && [ "$border" -ge 0 ] && [ "$border" -le $((2 * desktop)) ] &&
        [ "$ex" -eq $((mx + border)) ] && [ "$ey" -eq $((my + mh - eh - border)) ] &&
        [ $((ey - my)) -ge $((20 * desktop)) ]
}

describe_windows() {
    echo "main window $(x_geometry "$main_xid"), the plug-in's $(x_geometry "$(plugin_window "$editor_name")")"
}

# Waits until a check of the windows holds; the check and its arguments follow what it means.
check_fills() {
    local what="$1"
    shift
    until_synced "$@" && return 0
    fail "$what: the editor does not fill the window below its title bar as it should: $(describe_windows)"
}

# The application looks at the editor's size once a second. Settled: over three looks in a row the
# windows hold still and the check holds, and the memory stays where it was at the first of them.
# An editor that keeps changing its size never settles and fails at the deadline.
check_settled() {
    local what="$1" geometry="" now rss="" held=0 since end=$((SECONDS + 2 * $(deadline_seconds)))
    shift
    since="$(mark)"
    while [ "$held" -lt 3 ]; do
        wait_event "$since" '^[0-9]+ editor-tick ' "$what: the application's look at the editor's size"
        since="$(cut -d' ' -f1 <<<"$event")"
        sync_app
        now="$(x_geometry "$main_xid") $(x_geometry "$(plugin_window "$editor_name")")"
        if [ "$now" = "$geometry" ] && "$@"; then
            held=$((held + 1))
        else
            geometry="$now" held=0 rss="$(resident_kib)"
        fi
        [ "$SECONDS" -lt "$end" ] || fail "$what: the windows did not hold still over three looks: $(describe_windows)"
    done
    [ "$(resident_kib)" -le $((rss * 11 / 10)) ] || fail "$what: the memory grew from $rss KiB to $(resident_kib) KiB"
}

last_size() { tail -n 1 "$QUILLOTRON_FIXTURE_SIZES"; }

# The fixture's window at the size the fixture last took, read afresh at each look.
fills_at_fixture_size() { editor_fills_window "$editor_name" "$(last_size)"; }

# Changes the desktop's scale while the application runs, and waits until the window has taken it
# and the application has looked at the editor at it.
change_desktop_scale() {
    local since
    desktop="$1"
    since="$(mark)"
    desktop_scale "$desktop"
    wait_event "$since" "^[0-9]+ displays-changed scale=$desktop\$" "$2: the desktop's new scale"
    wait_event "$since" "^[0-9]+ editor-tick .*scale=$desktop " "$2: the editor at the desktop's new scale"
}

# The fixture's window fills ours at its size now: one that scales itself at its size at the start
# of the case ("width height", the script's scale) times the desktop's scale now; any other at the
# size it last took, which one that follows its window takes from the window we give it.
fills_at_desktop_scale() {
    local width height
    read -r width height <<<"$1"
    if [ "$2" = yes ]; then
        editor_fills_window "$editor_name" "$((width * desktop / scale)) $((height * desktop / scale))"
    else
        fills_at_fixture_size
    fi
}

# The editor's other windows, which it keeps beside its own: a hidden one at the size the editor
# opened at, and a mapped 1 x 1 one; the application sizes neither.
check_other_windows() {
    local hidden focus
    hidden="$(x_geometry "$(plugin_window "$editor_name hidden")" | cut -d' ' -f3-)"
    focus="$(x_geometry "$(plugin_window "$editor_name focus")" | cut -d' ' -f3-)"
    [ "$hidden" = "$(head -n 1 "$QUILLOTRON_FIXTURE_SIZES")" ] && [ "$focus" = "1 1" ] ||
        fail "$1: the editor's other windows were resized: the hidden one to ${hidden:-nothing}, the 1 x 1 one to ${focus:-nothing}"
}

# The fixtures: after the start, after a click in the editor, which asks for 80 x 40 of its layout
# units more (its own pixels for one that follows its window or ignores the scale, scaled pixels for
# one that scales itself), at the other desktop scale, and back.
editor_name="Quillotron Scale Editor"
while read -r fixture scales_itself other_windows; do
    instrument="$plugins/fixtures/QuillotronScale$fixture.so"
    export QUILLOTRON_FIXTURE_SIZES="$work/sizes-$fixture"
    launch
    check_fills "$fixture at the start" fills_at_fixture_size
    check_settled "$fixture at the start" fills_at_fixture_size
    [ "$other_windows" = no ] || check_other_windows "$fixture at the start"

    read -r width height <<<"$(last_size)"
    read -r ex ey ew eh <<<"$(x_geometry "$(plugin_window "$editor_name")")"
    since="$(mark)"
    xdotool mousemove $((ex + ew / 2)) $((ey + eh / 2)) click 1
    units_per_click=1
    [ "$scales_itself" = no ] || units_per_click="$scale"
    grown="$((width + 80 * units_per_click)) $((height + 40 * units_per_click))"
    wait_event "$since" '^[0-9]+ editor-size ' "$fixture: a size the editor asked for"
    check_fills "$fixture after its size request" editor_fills_window "$editor_name" "$grown"
    check_settled "$fixture after its size request" editor_fills_window "$editor_name" "$grown"
    [ "$other_windows" = no ] || check_other_windows "$fixture after its size request"

    change_desktop_scale "$other_scale" "$fixture"
    check_fills "$fixture at the desktop's scale $desktop" fills_at_desktop_scale "$grown" "$scales_itself"
    check_settled "$fixture at the desktop's scale $desktop" fills_at_desktop_scale "$grown" "$scales_itself"
    [ "$other_windows" = no ] || check_other_windows "$fixture at the desktop's scale $desktop"
    change_desktop_scale "$scale" "$fixture"
    check_fills "$fixture at the desktop's scale $desktop again" fills_at_desktop_scale "$grown" "$scales_itself"
    check_settled "$fixture at the desktop's scale $desktop again" fills_at_desktop_scale "$grown" "$scales_itself"
    [ "$other_windows" = no ] || check_other_windows "$fixture at the desktop's scale $desktop again"
    quit_with_sigterm
done <<CASES
Following no no
SelfScaling yes no
FixedPixels no no
JuceWrapped yes yes
CASES

# Our instrument: compact, large, compact again, at the desktop's scale; its size button is at
# (540, 12, 84 x 24) of its 640 x 380 layout. Then at the other desktop scale, and back.
editor_name="Quillotron"
instrument="$plugins/Quillotron.so"

check_instrument_at() {
    local size="$(($1 * desktop)) $(($2 * desktop))"
    check_fills "our instrument at $1 x $2" editor_fills_window "$editor_name" "$size"
    check_settled "our instrument at $1 x $2" editor_fills_window "$editor_name" "$size"
}

press_size_button() {
    local ex ey ew eh since
    read -r ex ey ew eh <<<"$(x_geometry "$(plugin_window "$editor_name")")"
    since="$(mark)"
    xdotool mousemove $((ex + (540 + 42) * ew / 640)) $((ey + (12 + 12) * eh / 380)) click 1
    wait_event "$since" '^[0-9]+ editor-size ' "our instrument: its size button"
}

launch
check_instrument_at 640 380
press_size_button
check_instrument_at 900 560
press_size_button
check_instrument_at 640 380
change_desktop_scale "$other_scale" "our instrument"
check_instrument_at 640 380
change_desktop_scale "$scale" "our instrument"
check_fills "our instrument at the desktop's scale $desktop again" editor_fills_window "$editor_name" "$((640 * desktop)) $((380 * desktop))"
check_settled "our instrument at the desktop's scale $desktop again" editor_fills_window "$editor_name" "$((640 * desktop)) $((380 * desktop))"
quit_with_sigterm

echo "hidpi at scale $3: 1 passed, 0 failed"
