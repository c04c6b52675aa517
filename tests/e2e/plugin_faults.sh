#!/usr/bin/env bash
# A broken or missing instrument, as a musician meets it: the warning boxes, then a running
# application that quits cleanly. Needs DISPLAY and a running JACK server.
# Arguments: app, folder of the fixture plug-ins.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
fixtures="$2"
work="$(mktemp -d)"
pid=""
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

fail() { echo "FAIL ($case_name): $*"; exit 1; }

# Ours on screen, the boxes and the main window alike (the main window shows no title of its own).
visible_windows() { quillotron_shown_windows; }

run_case() {
    case_name="$1"
    local expected_boxes="$3"
    rm -rf "$work/config"
    mkdir -p "$work/config"
    # The sound of an earlier run, when the instrument still loaded.
    cat >"$work/config/Quillotron.settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="filterState" val="$earlier_sound"/>
</PROPERTIES>
XML
    XDG_CONFIG_HOME="$work/config" QUILLOTRON_PLUGIN_PATH="$2" "$app" --verbose >"$work/app.log" 2>&1 &
    pid=$!

    # Each box blocks start-up until its OK is pressed (Return does that); the main window is shown
    # only after the last one, so the boxes are the first windows to appear.
    local dismissed=0 i window
    for i in $(seq 1 300); do
        [ "$dismissed" -ge "$expected_boxes" ] && break
        kill -0 "$pid" 2>/dev/null || fail "the application died: $(tail -3 "$work/app.log")"
        window="$(visible_windows | head -n 1)"
        if [ -n "$window" ]; then
            type_key_into "$window" Return
            dismissed=$((dismissed + 1))
            for i in $(seq 1 50); do visible_windows | grep -qx "$window" || break; sleep 0.1; done
        fi
        sleep 0.1
    done
    [ "$dismissed" -eq "$expected_boxes" ] || fail "saw $dismissed of $expected_boxes boxes"

    for i in $(seq 1 300); do
        kill -0 "$pid" 2>/dev/null || fail "the application died after its boxes"
        [ "$(visible_windows | wc -l)" -ge 1 ] && break
        sleep 0.1
    done
    sleep 1
    kill -0 "$pid" 2>/dev/null || fail "the application died after its boxes"
    [ "$(visible_windows | wc -l)" -eq 1 ] || fail "expected the main window alone, saw $(visible_windows | wc -l) windows"

    quit_with_sigterm
    for key in audioSetup shouldMuteInput filterState windowX windowY; do
        grep -q "name=\"$key\"" "$work/config/Quillotron.settings" || fail "key $key not stored"
    done
    # Without the instrument there is no sound to store, and the earlier one must survive.
    if [ "$expected_boxes" -gt 0 ]; then
        grep -q "name=\"filterState\" val=\"$earlier_sound\"" "$work/config/Quillotron.settings" ||
            fail "the sound stored before was lost: $(grep filterState "$work/config/Quillotron.settings")"
    fi
    echo "ok: $case_name"
}

# JUCE's encoding of 12 bytes, as the application stores a sound.
earlier_sound="12.PrMRB6.vEt.QxeSzA"

plain_file="$work/plain.so"
echo "not a plug-in" >"$plain_file"

# Name, path, boxes: a missing path shows the missing-installation box and the creation-failure box;
# anything that opens but is no usable plug-in shows only the second.
run_case "plug-in path missing" "$work/missing/Quillotron.so" 2
run_case "a folder in its place" "$work" 1
run_case "a plain file" "$plain_file" 1
run_case "a .so that is no plug-in" "$fixtures/NotAPlugin.so" 1
run_case "an entry point that returns nothing" "$fixtures/QuillotronNullEntry.so" 1
run_case "a plug-in without an editor" "$fixtures/QuillotronNoEditor.so" 0

echo "plug-in faults: 6 passed, 0 failed"
