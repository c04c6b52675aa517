#!/usr/bin/env bash
# Runs an end-to-end script on an X display of its own managed by openbox, as on a musician's
# desktop: the window manager reparents the windows, places them, gives them the focus and reads
# their hints. Uses the JACK server of the environment, as the script would.
# Arguments: the script, then its own arguments.
set -uo pipefail

# Xvfb picks a free display number and writes it to the file once it takes connections.
number_file="$(mktemp)"
# -noreset: Xvfb otherwise resets whenever its last client leaves, and a probe that connects and
# leaves before openbox has connected would pull the display from under it.
Xvfb -displayfd 3 -noreset -screen 0 1920x1080x24 -nolisten tcp 3>"$number_file" 2>/dev/null &
xvfb_pid=$!
wm_pid=""
trap 'kill "$wm_pid" "$xvfb_pid" 2>/dev/null; wait 2>/dev/null; rm -f "$number_file" "$number_file.openbox"' EXIT

for i in $(seq 1 100); do
    [ -s "$number_file" ] && break
    sleep 0.1
done
[ -s "$number_file" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$number_file")"

# openbox names itself on the root window once it manages the display.
openbox --sm-disable >"$number_file.openbox" 2>&1 &
wm_pid=$!
for i in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
    { echo "FAIL: openbox did not take the display $DISPLAY: $(cat "$number_file.openbox")"; exit 1; }

export QUILLOTRON_WINDOW_MANAGER=openbox
"$@"
