#!/usr/bin/env bash
# The instrument reads JACK's transport: with a timebase master at 140 BPM in 7/8 it sees 140, 7/8,
# playing, and a PPQ position that advances by one period's worth per block and, freewheeling, is
# the very position of the block's frames at that tempo; with no master, a song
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
# JACK 2 disconnects the physical ports meanwhile, and connects them again after: the connection
# record keeps the speakers (a quit or a crash during an export would otherwise leave the next
# start unconnected to them).
speakers_recorded() { [ "$(grep -c '<CONNECTION port="out_[12]" to="system:playback_[12]"/>' "$settings")" -eq 2 ]; }
wait_saved 0 speakers_recorded "the outputs' connections to the speakers"
start="$(record_mark)" since="$(mark)"
jack_freewheel y >/dev/null 2>&1 || fail "jack_freewheel could not start freewheeling"
wait_for_blocks "$start" '^time .* 4$'
wait_event "$since" '^[0-9]+ jack-connections-(recorded|kept)' "the application looking at its connections while freewheeling"
[[ "$event" == *kept* ]] || fail "the disconnections of an export were recorded as the musician's: $(grep -A3 JACKCONNECTIONS "$settings")"
start="$(record_mark)"
jack_freewheel n >/dev/null 2>&1 || fail "jack_freewheel could not end freewheeling"
wait_for_blocks "$start" '^time .* 0$'

# A master at 140 BPM in 7/8, rolling: 140 eighth notes a minute, so that a beat type taken for a
# quarter note shows in the PPQ, and a time signature read as 4/4 in either of its numbers.
"$probe" timebase 140 7 8 >"$work/master.txt" 2>&1 &
master=$!
start="$(record_mark)"
wait_for_blocks "$start" '^time 1 [0-9]* 140.000 7/8 '

# Between consecutive rolling blocks of 64 frames the PPQ advances by 64 / 48000 * 140 / 60 * 4 / 8
# quarter notes, and the master publishes whole ticks (1920 to the beat, an eighth note). A late
# wake-up of the dummy server (under load, often) pairs a frame with the master's position of a
# period before or after: such a step is off by whole periods' worth, and the next makes it up. So
# every step is within a tick of a whole number of periods' worth, and over the whole run the PPQ
# follows the frames within three periods' worth; a wrong tempo fails both.
blocks_after "$start" | grep '^time 1 ' | awk '
    BEGIN { expected = 64 / 48000 * 140 / 60 * 4 / 8; tick = 4 / 8 / 1920 }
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

# The same master with the server freewheeling, so that no period is dropped and every block must
# carry the master's position for its own frames: the PPQ is the frame's at 140 BPM (the master
# publishes whole ticks, so it may stand up to a tick behind), and each block's PPQ is the block
# before it and one period's worth. A position handed over a period late is a period's worth
# (0.0016 quarter notes, six ticks) off the first, whatever the load.
start="$(record_mark)"
jack_freewheel y >/dev/null 2>&1 || fail "jack_freewheel could not start freewheeling"
wait_for_blocks "$start" '^time 1 [0-9]* 140.000 7/8 .* 4$'
jack_freewheel n >/dev/null 2>&1 || fail "jack_freewheel could not end freewheeling"
blocks_after "$start" | grep '^time 1 [0-9]* 140.000 7/8 .* 4$' | awk '
    BEGIN { per_sample = 140 / 60 * 4 / 8 / 48000; expected = 64 * per_sample; tick = 4 / 8 / 1920; slack = 1e-5 }
    { behind = $3 * per_sample - $6; blocks++
      if (behind < -slack || behind > tick + slack) { off++; if (off == 1) first = "sample " $3 ": PPQ " $6 " for " $3 * per_sample }
      if (seen && $3 - sample == 64) { steps++; if ($6 - ppq < expected - tick - slack || $6 - ppq > expected + tick + slack) uneven++ }
      seen = 1; sample = $3; ppq = $6 }
    END { printf "freewheeling: %d blocks, %d off the frame'"'"'s PPQ %s, %d steps of a block, %d uneven\n", blocks, off, first, steps, uneven
          exit ! (blocks >= 50 && off == 0 && steps >= blocks - 2 && uneven == 0) }' ||
    fail "the PPQ position is not the frame's at the master's tempo while freewheeling"

# The master goes: the song stands still again.
kill "$master"
wait "$master" 2>/dev/null
master=""
start="$(record_mark)"
wait_for_blocks "$start" '^time 0 [0-9]* 120.000 4/4 '

quit_with_sigterm
echo "JACK transport: 1 passed, 0 failed"
