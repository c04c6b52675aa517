#!/usr/bin/env bash
# The instrument reads JACK's transport: with a timebase master at 140 BPM in 3/4 it sees 140, 3/4,
# playing, and a PPQ position that advances by one period's worth per block; with no master, a song
# standing at 120 BPM in 4/4. A fixture records the time info it asks for at each block.
# Needs DISPLAY and a running JACK server. Arguments: app, the folder of the built plug-ins, the
# JACK probe.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2/fixtures/QuillotronTimeRecorder.so"
probe="$3"
work="$(mktemp -d)"
settings="$work/config/Quillotron.settings"
master=""
trap 'kill "$pid" $master 2>/dev/null; rm -rf "$work"' EXIT

export QUILLOTRON_FIXTURE_RECORD="$work/record.txt"
launch

# The blocks recorded from now on.
blocks_after() { tail -n +"$(( $1 + 1 ))" "$QUILLOTRON_FIXTURE_RECORD" | grep '^time '; }
mark() { wc -l <"$QUILLOTRON_FIXTURE_RECORD"; }

wait_for_blocks() {
    local i
    for i in $(seq 1 100); do
        [ "$(blocks_after "$1" | grep -c "$2")" -ge 50 ] && return 0
        sleep 0.1
    done
    fail "no blocks with '$2' after $(blocks_after "$1" | tail -n 3)"
}

# No master: stopped at 120 BPM in 4/4, and the position counts on.
start="$(mark)"
wait_for_blocks "$start" '^time 0 [0-9]* 120.000 4/4 '
[ -z "$(blocks_after "$start" | grep -v '^time 0 [0-9]* 120.000 4/4 ')" ] || fail "without a master: $(blocks_after "$start" | grep -v ' 120.000 4/4 ' | head -n 3)"

# A master at 140 BPM in 3/4, rolling.
"$probe" timebase 140 3 4 >"$work/master.txt" 2>&1 &
master=$!
start="$(mark)"
wait_for_blocks "$start" '^time 1 [0-9]* 140.000 3/4 '

# Between consecutive rolling blocks of 64 frames the PPQ advances by 64 / 48000 * 140 / 60 quarter
# notes. The master publishes whole ticks (1920 to the beat), and a late wake-up of the dummy
# server can pair a frame with the master's position of the period before: nearly every step is
# within one tick of that.
blocks_after "$start" | grep '^time 1 ' | awk '
    BEGIN { expected = 64 / 48000 * 140 / 60 }
    { if (seen && $8 == 64 && $3 - sample == 64) { step = $6 - ppq; steps++;
          if (step < expected - 1 / 1920 || step > expected + 1 / 1920) off++ }
      seen = 1; ppq = $6; sample = $3 }
    END { printf "PPQ: %d steps of a block, %d off by more than a tick from %.7f\n", steps, off, expected;
          exit ! (steps >= 40 && off * 10 <= steps) }' ||
    fail "the PPQ position does not follow the tempo"

# The master goes: the song stands still again.
kill "$master"
wait "$master" 2>/dev/null
master=""
start="$(mark)"
wait_for_blocks "$start" '^time 0 [0-9]* 120.000 4/4 '

quit_with_sigterm
echo "JACK transport: 1 passed, 0 failed"
