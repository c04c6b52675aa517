#!/usr/bin/env bash
# A broken or missing instrument, as a musician meets it: the warning boxes, then a running
# application that quits cleanly. Needs DISPLAY and a running JACK server (hermetic.sh).
# Arguments: app, folder of the fixture plug-ins.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
fixtures="$2"
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

settings="$work/config/Quillotron.settings"

run_case() {
    case_name="$1"
    instrument="$2"
    local expected_boxes="$3" box since i
    rm -rf "$work/config"
    mkdir -p "$work/config"
    # The sound of an earlier run, when the instrument still loaded.
    cat >"$settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="$key_filterState" val="$earlier_sound"/>
</PROPERTIES>
XML
    start_app

    # Each box blocks start-up until it is answered; the main window is shown only after the last.
    since=0
    for i in $(seq 1 "$expected_boxes"); do
        wait_event "$since" '^[0-9]+ shown id=[0-9]+ kind=box ' "$case_name: box $i of $expected_boxes"
        box="$(field "$event" id)"
        since="$(mark)"
        [ "$(command_app dismiss-box)" = ok ] || fail "$case_name: box $i could not be answered"
        wait_event "$since" "^[0-9]+ hidden id=$box\$" "$case_name: box $i closing"
    done
    wait_event 0 '^[0-9]+ ready ' "$case_name: the start after the boxes"
    wait_event 0 '^[0-9]+ shown id=[0-9]+ kind=main ' "$case_name: the main window"
    sync_app
    [ "$(grep -c ' shown id=[0-9]* kind=box ' "$channel/events")" -eq "$expected_boxes" ] ||
        fail "$case_name: expected $expected_boxes boxes"
    grep -q ' shown id=[0-9]* kind=\(box\|dialog\|other\) ' <(tail -n +"$((since + 1))" "$channel/events") &&
        fail "$case_name: another window after the boxes"

    quit_with_sigterm
    check_every_key_stored "($case_name)"
    # Without the instrument there is no sound to store, and the earlier one must survive.
    if [ "$expected_boxes" -gt 0 ]; then
        grep -q "name=\"$key_filterState\" val=\"$earlier_sound\"" "$settings" ||
            fail "$case_name: the sound stored before was lost: $(grep "$key_filterState" "$settings")"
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
