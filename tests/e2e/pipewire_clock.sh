#!/usr/bin/env bash
# PipeWire changes its graph's period (the quantum) and its rate whenever it likes, under a playing
# application: after each change, notes still sound at their pitch and at the very frame they were
# sent. The period goes from 64 frames to 16, to 8,192 and back; the rate from 48 kHz to 96 kHz and
# back; after a new rate the instrument is prepared again and the stored setup says so. Every step is
# tried and told of; the script fails at the end if any step did.
# Needs DISPLAY and PipeWire (hermetic.sh --pipewire). Arguments: app, the folder of the built
# plug-ins, the JACK probe.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2/Quillotron.so"
probe="$3"
work="$(mktemp -d)"
settings="$work/config/Quillotron.settings"
trap 'kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

failures=()

# Sets one of PipeWire's clock settings, then returns once the graph runs at the rate and period
# given, as a JACK client's own cycles show them. Arguments: the setting, its value, rate, period.
set_clock() {
    timeout 5 pw-metadata -n settings 0 "$1" "$2" >/dev/null || fail "PipeWire did not take $1 = $2"
    timeout "$(deadline_seconds)" "$probe" wait-clock "$3" "$4" >"$work/clock.txt" ||
        fail "the graph did not run at $3 Hz and $4 frames after $1 = $2; it runs at $(cat "$work/clock.txt")"
}

# Plays A4 at the start, in the middle and at the end of a period, and checks that each note judged
# sounded at 440 Hz within 0.2 % (the probe's verdict) and began at the frame it was sent. On the
# graph's clock, not freewheeling: PipeWire 0.3.65's freewheel does not keep a forced quantum (the
# probe's clients saw their cycles out of step, and no sound), and the quantum is what is tested.
# Each place in the period is played twice: on the clock, with other work on the machine, a quantum of
# 16 frames left every one of three notes with an xrun around it (seen once in a soak beside a CI
# build). The probe sets aside a note with an xrun around it, one of the six at most: a step with
# more fails, saying which.
# Arguments: the period, what the step is.
check_notes() {
    local period="$1" what="$2" judged exact offsets
    offsets="0 $((period / 2 + 3)) $((period - 1))"
    echo "-- $what"
    # shellcheck disable=SC2086
    if ! QUILLOTRON_PROBE_REALTIME=1 timeout 150 "$probe" notes Quillotron $offsets $offsets | tee "$work/notes.txt"; then
        failures+=("$what: $(grep -v '^notes:' "$work/notes.txt" | paste -sd';' -)")
        return
    fi
    judged="$(grep -c 'Hz, tail peak [^ ]*$' "$work/notes.txt")"
    exact="$(grep -c 'onset +0 frames, .*Hz, tail peak [^ ]*$' "$work/notes.txt")"
    [ "$exact" -eq "$judged" ] || failures+=("$what: notes off their frames: $(paste -sd';' - <"$work/notes.txt")")
}

# The musician chose the null sink as the output at 48 kHz, in an earlier run.
mkdir -p "$work/config"
cat >"$settings" <<SETTINGS
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="$key_audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="nullsink" audioDeviceRate="48000.0" audioDeviceBufferSize="64"/>
  </VALUE>
</PROPERTIES>
SETTINGS

launch

for period in 64 16 8192 64; do
    set_clock clock.force-quantum "$period" 48000 "$period"
    check_notes "$period" "a period of $period frames at 48 kHz"
done

# PipeWire moves to another rate only among those it is allowed, and stays there until told.
timeout 5 pw-metadata -n settings 0 clock.allowed-rates '[ 44100 48000 96000 ]' >/dev/null || fail "PipeWire did not take the allowed rates"
# After a new rate the instrument is prepared for it again, and the settings show it.
now_ms() { echo $(($(date +%s%N) / 1000000)); }
for rate in 96000 48000; do
    since="$(mark)" asked_at="$(now_ms)"
    set_clock clock.force-rate "$rate" "$rate" 64
    wait_event "$since" "^[0-9]+ audio-started rate=$rate " "the instrument prepared at $rate Hz"
    echo "prepared at $rate Hz at most $(($(now_ms) - asked_at)) ms after the rate was asked for"
    check_notes 64 "the rate at $((rate / 1000)) kHz"
    stored_rate() { grep -q "audioDeviceRate=\"$rate" "$settings"; }
    wait_saved "$since" stored_rate "the rate $rate in the stored setup"
done

kill -0 "$pid" || fail "the application ended while the clock changed: $(tail -n 40 "$work/app.log")"
quit_with_sigterm

if [ ${#failures[@]} -gt 0 ]; then
    printf 'FAIL: %s\n' "${failures[@]}"
    exit 1
fi
echo "PipeWire clock: 1 passed, 0 failed"
