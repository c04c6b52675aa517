#!/usr/bin/env bash
# An instrument plays in tune at the server's sample rate: started cold with each of the two rate
# fixtures in turn (one keeps the rate the host told it from inside its entry point, the other
# follows effSetSampleRate), the application sounds A4 from another JACK program at 440 Hz within
# 0.2 %, in the note's period and silent after its release. The pitch is measured against the rate
# the server reports to the probe, so the script runs on any JACK server; each fixture's pitches are
# printed before either is judged. Needs DISPLAY and a running JACK server (hermetic.sh).
# Arguments: app, the folder of the fixtures, the JACK probe, and optionally the rate the server was
# asked to run at (a server at another rate fails the run: the test would prove nothing).
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
fixtures="$2"
probe="$3"
asked_rate="${4:-}"
work="$(mktemp -d)"
settings="$work/config/Quillotron.settings"
trap 'kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# 0.2 % of 440 Hz: a rate mistaken for its neighbour (44,100 for 48,000) is 8.8 % off.
tolerance=0.88
failed=()

for kind in AtCreation Following; do
    instrument="$fixtures/QuillotronRate$kind.so"
    # Cold: no device set-up remembered from the other fixture's run.
    rm -rf "$work/config"
    launch
    # Five notes, each judged: the probe freewheels the server, so no period is dropped under load.
    timeout 60 "$probe" notes Quillotron 0 17 63 31 47 >"$work/$kind.txt"
    probe_status=$?
    quit_with_sigterm

    server_rate="$(sed -n 's/^server: \([0-9]*\) Hz.*/\1/p' "$work/$kind.txt")"
    [ -n "$server_rate" ] || fail "the probe did not reach the server: $(cat "$work/$kind.txt")"
    [ -z "$asked_rate" ] || [ "$server_rate" = "$asked_rate" ] ||
        fail "the server runs at $server_rate Hz, not the $asked_rate Hz it was asked for"

    # The pitch of every note: the probe judges them all.
    pitches="$(sed -n 's/^note 69 at offset [0-9]*: .*, \([0-9.]*\) Hz, .*/\1/p' "$work/$kind.txt" | paste -sd' ' -)"
    echo "Rate$kind at $server_rate Hz: A4 at ${pitches:-no judged note} Hz; $(grep "Quillotron Rate$kind: plays at" "$work/app.log" | tail -n 1 | sed 's/^Quillotron [A-Za-z]*: //')"

    reason=""
    if [ "$(wc -w <<<"$pitches")" -ne 5 ]; then
        reason="$(wc -w <<<"$pitches") of the 5 notes measured"
    elif ! awk -v t="$tolerance" '{ for (i = 1; i <= NF; ++i) if ($i - 440 > t || 440 - $i > t) exit 1 }' <<<"$pitches"; then
        reason="out of tune"
    elif [ "$probe_status" -ne 0 ]; then
        reason="in tune, but sounding outside its note's period, on after its release, or a note not sent"
    fi

    if [ -n "$reason" ]; then
        failed+=("Rate$kind $reason")
        cat "$work/$kind.txt"
    fi
done

# What the application last told belongs to the last fixture only: the lines above say more.
[ ${#failed[@]} -eq 0 ] || { echo "FAIL: at $server_rate Hz: $(IFS=';'; echo "${failed[*]}")"; exit 1; }
echo "Instrument rate at $server_rate Hz: 2 passed, 0 failed"
