#!/usr/bin/env bash
# Two instances started at once on one settings file and quit in turn: both run, and the file is
# whole after each quit. Needs DISPLAY and a running JACK server (hermetic.sh). Arguments: app, instrument.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"

fail() {
    echo "FAIL: $*"
    local i
    for i in 1 2; do
        echo "-- instance $i:"
        grep -v "BadAtom\|ALSA lib" "$work/app$i.log" 2>/dev/null | tail -n 15
        tail -n 10 "$work/channel$i/events" 2>/dev/null
    done
    exit 1
}

settings_whole() { xmllint --noout "$settings" 2>/dev/null || python3 -c "import sys,xml.dom.minidom as m; m.parse(sys.argv[1])" "$settings"; }

# Both start at once; each tells on a channel of its own.
channels=()
for i in 1 2; do
    start_app
    pids+=("$pid")
    channels+=("$channel")
done
for i in 0 1; do
    channel="${channels[$i]}" pid="${pids[$i]}"
    wait_event 0 '^[0-9]+ ready ' "instance $((i + 1)) starting"
    wait_event 0 '^[0-9]+ shown id=[0-9]+ kind=main ' "instance $((i + 1))'s window"
done
[ "$(timeout 5 jack_lsp | grep -c '^Quillotron.*:out_2$')" -eq 2 ] || fail "two JACK clients expected: $(timeout 5 jack_lsp)"

for pid in "${pids[@]}"; do
    quit_with_sigterm "$pid"
    settings_whole || fail "settings file not whole after a quit: $(head -c 300 "$settings")"
    grep -q 'name="filterState"' "$settings" || fail "state not stored"
done
ls "$work/config" | grep -q unreadable && fail "a good file was moved aside as unreadable"

echo "two instances: 1 passed, 0 failed"
