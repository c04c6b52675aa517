#!/usr/bin/env bash
# Two instances started at once on one settings file and quit in turn: both run, and the file is
# whole after each quit. Needs DISPLAY and a running JACK server. Arguments: app, instrument.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"

fail() {
    echo "FAIL: $*"
    local i
    for i in 1 2; do echo "-- instance $i:"; grep -v "BadAtom\|ALSA lib" "$work/app$i.log" 2>/dev/null | tail -n 15; done
    exit 1
}

settings_whole() { xmllint --noout "$settings" 2>/dev/null || python3 -c "import sys,xml.dom.minidom as m; m.parse(sys.argv[1])" "$settings"; }

for i in 1 2; do
    XDG_CONFIG_HOME="$work/config" QUILLOTRON_PLUGIN_PATH="$instrument" "$app" --verbose >"$work/app$i.log" 2>&1 &
    pids+=($!)
done

for i in $(seq 1 200); do
    [ "$(timeout 5 jack_lsp 2>/dev/null | grep -c '^Quillotron.*:out_2$')" -ge 2 ] && \
        [ "$(quillotron_shown_windows | wc -l)" -ge 2 ] && break
    sleep 0.1
done
[ "$(quillotron_shown_windows | wc -l)" -ge 2 ] || fail "two windows expected"
[ "$(timeout 5 jack_lsp | grep -c '^Quillotron.*:out_2$')" -ge 2 ] || fail "two JACK clients expected: $(timeout 5 jack_lsp)"

for pid in "${pids[@]}"; do
    quit_with_sigterm "$pid"
    settings_whole || fail "settings file not whole after a quit: $(head -c 300 "$settings")"
    grep -q 'name="filterState"' "$settings" || fail "state not stored"
done
ls "$work/config" | grep -q unreadable && fail "a good file was moved aside as unreadable"

echo "two instances: 1 passed, 0 failed"
