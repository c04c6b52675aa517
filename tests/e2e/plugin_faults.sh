#!/usr/bin/env bash
# A broken or missing instrument, as a musician meets it: the warning boxes, then a running
# application that quits cleanly. Needs DISPLAY and a running JACK server.
# Arguments: app, folder of the fixture plug-ins.
set -uo pipefail

app="$1"
fixtures="$2"
work="$(mktemp -d)"
pid=""
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

fail() { echo "FAIL ($case_name): $*"; exit 1; }

visible_windows() { xdotool search --onlyvisible --name '^Quillotron$' 2>/dev/null; }

run_case() {
    case_name="$1"
    rm -rf "$work/config"
    XDG_CONFIG_HOME="$work/config" QUILLOTRON_PLUGIN_PATH="$2" "$app" >"$work/app.log" 2>&1 &
    pid=$!

    # Every box blocks start-up until its OK is pressed; Return does that, and the main window
    # ignores it. Keep pressing until the start-up has settled.
    local i window
    for i in $(seq 1 25); do
        kill -0 "$pid" 2>/dev/null || fail "the application died: $(tail -3 "$work/app.log")"
        for window in $(visible_windows); do
            xdotool key --window "$window" Return 2>/dev/null
        done
        sleep 0.2
    done

    kill -0 "$pid" 2>/dev/null || fail "the application died after its boxes"
    [ "$(visible_windows | wc -l)" -eq 1 ] || fail "expected the main window alone, saw $(visible_windows | wc -l) windows"

    kill -TERM "$pid"
    for i in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "still running 10 s after SIGTERM"
    wait "$pid"
    local code=$?
    [ "$code" -eq 0 ] || fail "exit code $code"
    for key in audioSetup shouldMuteInput filterState windowX windowY; do
        grep -q "name=\"$key\"" "$work/config/Quillotron.settings" || fail "key $key not stored"
    done
    echo "ok: $case_name"
}

plain_file="$work/plain.so"
echo "not a plug-in" >"$plain_file"

run_case "plug-in path missing" "$work/missing/Quillotron.so"
run_case "a folder in its place" "$work"
run_case "a plain file" "$plain_file"
run_case "a .so that is no plug-in" "$fixtures/NotAPlugin.so"
run_case "an entry point that returns nothing" "$fixtures/QuillotronNullEntry.so"
run_case "a plug-in without an editor" "$fixtures/QuillotronNoEditor.so"

echo "plug-in faults: 6 passed, 0 failed"
