#!/usr/bin/env bash
# The instrument reads JACK's transport: with a timebase master at 140 BPM in 3/4 it sees 140, 3/4,
# playing, and a PPQ position that advances by one period's worth per block; with no master, a song
# at 120 BPM in 4/4 whose position runs on as the transport starts and stops. In JACK's freewheel
# it is told it renders offline. A fixture records the time info it asks for at each block.
# Needs DISPLAY and a running JACK server (hermetic.sh). Arguments: app, the folder of the built plug-ins, the
# JACK probe.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2/fixtures/QuillotronTimeRecorder.so"
probe="$3"
work="$(mktemp -d)"
settings="$work/config/Quillotron.settings"
master=""
trap 'kill "$pid" $master 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

export QUILLOTRON_FIXTURE_RECORD="$work/record.txt"
launch

# The blocks recorded from now on.
blocks_after() { tail -n +"$(( $1 + 1 ))" "$QUILLOTRON_FIXTURE_RECORD" | grep '^time '; }
record_mark() { wc -l <"$QUILLOTRON_FIXTURE_RECORD"; }

# Waits for 50 blocks that match a pattern in what the fixture records from a mark on.
wait_for_blocks() {
    enough_blocks() { [ "$(blocks_after "$1" | grep -c "$2")" -ge 50 ]; }
    until_deadline enough_blocks "$1" "$2" ||
        fail "no blocks with '$2' after $(blocks_after "$1" | tail -n 3); the master said: $(cat "$work/master.txt" 2>/dev/null)"
}

# No master: stopped at 120 BPM in 4/4, and the position counts on.
start="$(record_mark)"
wait_for_blocks "$start" '^time 0 [0-9]* 120.000 4/4 '
[ -z "$(blocks_after "$start" | grep -v '^time 0 [0-9]* 120.000 4/4 ')" ] || fail "without a master: $(blocks_after "$start" | grep -v ' 120.000 4/4 ' | head -n 3)"

# Still no master, the transport started and stopped: the position runs on from where the song
# stood, never back to the transport's frame and forth again. Each block starts where the one
# before it ended; a late wake-up of the dummy server may skip whole periods, never go back.
start="$(record_mark)"
[ "$(jack_transport <<<'play' >/dev/null 2>&1; echo $?)" = 0 ] || fail "jack_transport could not start the transport"
wait_for_blocks "$start" '^time 1 [0-9]* 120.000 4/4 '
[ "$(jack_transport <<<'stop' >/dev/null 2>&1; echo $?)" = 0 ] || fail "jack_transport could not stop the transport"
stopped="$(record_mark)"
wait_for_blocks "$stopped" '^time 0 [0-9]* 120.000 4/4 '
blocks_after "$start" | awk '
    { if (seen && ($3 < sample + size || ($3 - sample - size) % 64 != 0)) { jumps++; if (jumps == 1) first = NR ": " sample "+" size " then " $3 }
      if (seen && $2 != playing) changes++
      seen = 1; sample = $3; size = $8; playing = $2 }
    END { printf "without a master: %d blocks, %d starts and stops, %d jumps %s\n", NR, changes, jumps, first
          exit ! (jumps == 0 && changes >= 2) }' ||
    fail "the position jumps as the transport starts or stops without a master"

# An export (JACK's freewheel): the instrument is told it renders offline (level 4), then not.
start="$(record_mark)"
jack_freewheel y >/dev/null 2>&1 || fail "jack_freewheel could not start freewheeling"
wait_for_blocks "$start" '^time .* 4$'
start="$(record_mark)"
jack_freewheel n >/dev/null 2>&1 || fail "jack_freewheel could not end freewheeling"
wait_for_blocks "$start" '^time .* 0$'

# A master at 140 BPM in 3/4, rolling.
"$probe" timebase 140 3 4 >"$work/master.txt" 2>&1 &
master=$!
start="$(record_mark)"
wait_for_blocks "$start" '^time 1 [0-9]* 140.000 3/4 '

# Between consecutive rolling blocks of 64 frames the PPQ advances by 64 / 48000 * 140 / 60 quarter
# notes, and the master publishes whole ticks (1920 to the beat). A late wake-up of the dummy
# server (under load, often) pairs a frame with the master's position of a period before or after:
# such a step is off by whole periods' worth, and the next makes it up. So every step is within a
# tick of a whole number of periods' worth, and over the whole run the PPQ follows the frames
# within three periods' worth; a wrong tempo fails both.
blocks_after "$start" | grep '^time 1 ' | awk '
    BEGIN { expected = 64 / 48000 * 140 / 60; tick = 1 / 1920 }
    { if (seen && $8 == 64 && $3 - sample == 64) {
          step = $6 - ppq; steps++; whole = int(step / expected + 0.5)
          if (whole != 1) stale++
          if (whole < 0 || whole > 8 || step < whole * expected - tick || step > whole * expected + tick) off++ }
      if (! seen) { first_ppq = $6; first_sample = $3 }
      seen = 1; ppq = $6; sample = $3 }
    END { drift = (ppq - first_ppq) - (sample - first_sample) / 64 * expected
          printf "PPQ: %d steps of a block, %d paired with a position a period or more away, %d off; drift over the run %.5f quarter notes\n",
                 steps, stale, off, drift
          exit ! (steps >= 40 && off == 0 && drift <= 3 * expected + tick && drift >= -3 * expected - tick) }' ||
    fail "the PPQ position does not follow the tempo"

# The master goes: the song stands still again.
kill "$master"
wait "$master" 2>/dev/null
master=""
start="$(record_mark)"
wait_for_blocks "$start" '^time 0 [0-9]* 120.000 4/4 '

quit_with_sigterm
echo "JACK transport: 1 passed, 0 failed"
