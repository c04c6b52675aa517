# The application's windows as the X server sees them.
# shellcheck shell=bash

# The main windows that are on screen. JUCE creates a window, unmapped at 0,0, before the
# application has placed it, so a window that merely exists is not yet the one the musician sees.
quillotron_shown_windows() { xdotool search --onlyvisible --classname '^Quillotron$' 2>/dev/null; }

# "x,y" of a window's top-left corner on the screen.
quillotron_window_position() {
    xwininfo -id "$1" | sed -n 's/^ *Absolute upper-left [XY]: *//p' | paste -sd, -
}
