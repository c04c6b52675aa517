#!/usr/bin/env bash
# MIDI from another JACK program plays the instrument: notes sent into Quillotron:midi_in sound in
# the same period, at their pitch, and fall silent after the note-off; with a fixture that clicks
# and echoes each note-on, every event arrives at the very frame it was sent, 1,000 events in one
# period all arrive (682 on PipeWire, the most it carries), and the echoes leave on midi_out. The
# probe judges with the server freewheeling, so that every note is judged under any load. Needs
# DISPLAY and a running JACK server, or PipeWire (hermetic.sh).
# Arguments: app, the folder of the built plug-ins, the JACK probe.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
vst="$2"
probe="$3"
work="$(mktemp -d)"
settings="$work/config/Quillotron.settings"
trap 'kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# PipeWire 0.3.65 freewheels only the client that asks and what it manages to pull into its group:
# seen here, the application sometimes stayed on the graph's clock and nothing was recorded. There
# the probe plays on the clock, sets aside a note around an xrun, and the frames are judged by what
# the fixture was handed, which no load changes.
freewheels=1
if [ "${QUILLOTRON_E2E_SERVER:-jackd}" = pipewire ]; then
    export QUILLOTRON_PROBE_REALTIME=1
    freewheels=0
fi

# Our ports, sorted: JACK 2 lists a client's ports in the order they were registered, PipeWire its
# outputs first.
ports() { timeout 5 jack_lsp 2>/dev/null | grep '^Quillotron:' | sed 's/^Quillotron://' | sort | paste -sd' ' -; }

# The instrument: pitch, sound in the note's period, silence after the release.
instrument="$vst/Quillotron.so"
launch
[ "$(ports)" = "midi_in out_1 out_2" ] || fail "the instrument's ports: $(ports)"
# One connection to the server serves the scans and the device.
[ "$(grep -c '^Connected to the JACK server as Quillotron$' "$work/app.log")" -eq 1 ] ||
    fail "connections to the JACK server at start: $(grep 'Connected to the JACK server' "$work/app.log")"
timeout 60 "$probe" notes Quillotron 0 17 63 0 17 63 | tee "$work/notes.txt" || fail "notes on the instrument: $(cat "$work/notes.txt")"
quit_with_sigterm

# The fixture: exact frames, a burst, MIDI out, and a latency of 256 samples, which our ports report
# to JACK: what enters midi_in leaves out_1 256 samples later, and the playback latency of out_1
# (that of the server's first playback port behind it) reaches midi_in 256 samples longer.
instrument="$vst/fixtures/QuillotronTimeRecorder.so"
export QUILLOTRON_FIXTURE_RECORD="$work/record.txt" QUILLOTRON_FIXTURE_LATENCY=256
launch
[ "$(ports)" = "midi_in midi_out out_1 out_2" ] || fail "the fixture's ports: $(ports)"
latency() { timeout 5 jack_lsp -l "Quillotron:$1" | sed -n "s/.*port $2 latency = \[ \([0-9]*\) [0-9]* \].*/\1/p"; }
downstream="$(timeout 5 jack_lsp -l "$(playback_ports | head -n 1)" | sed -n 's/.*port playback latency = \[ \([0-9]*\) .*/\1/p')"
[ -n "$downstream" ] || fail "no playback port, or none with a latency: $(timeout 5 jack_lsp -p -l)"
[ "$(latency out_1 capture)" = 256 ] || fail "capture latency of out_1: $(timeout 5 jack_lsp -l Quillotron:out_1)"
[ "$(latency midi_in playback)" = "$(( downstream + 256 ))" ] || fail "playback latency of midi_in: $(timeout 5 jack_lsp -l Quillotron:midi_in)"

QUILLOTRON_PROBE_NOTE_IS_OFFSET=1 timeout 60 "$probe" notes Quillotron 0 1 31 63 | tee "$work/exact.txt" ||
    fail "events off their frames: $(cat "$work/exact.txt")"
# Every note sounded and came back at its own frame (freewheeling, the probe judges all of them).
judged="$(grep -c 'frames$' "$work/exact.txt")"
[ "$freewheels" -eq 0 ] || [ "$judged" -eq 4 ] || fail "notes judged: $judged of 4: $(cat "$work/exact.txt")"
[ "$(grep -c 'onset +0 frames.*echo +0 frames$' "$work/exact.txt")" -eq "$judged" ] ||
    fail "every event, and its echo on midi_out, at its own frame: $(cat "$work/exact.txt")"
# And the fixture was handed each event at its frame: a note's number is the frame it was sent at.
# This does not depend on what the server's clock let through: an event carried, but at another
# frame, is a fault of the application's, loaded machine or not.
# One line: how many events, how many off their frames, then which.
read -r events misplaced placed <<<"$(awk '$1 == "midi" && ($3 == 144 || $3 == 128) { n++; if ($2 != $4) { bad++; which = which " note " $4 " at frame " $2 ";" } }
    END { print n + 0, bad + 0, which }' "$QUILLOTRON_FIXTURE_RECORD")"
# On the clock the probe judged at least three of the four (it fails the run otherwise), and each
# note it judged reached the fixture, its note-on and its note-off; only a note it set aside, with an
# xrun around it, may have been lost.
least=8
[ "$freewheels" -eq 1 ] || least=$((2 * judged))
[ "$misplaced" -eq 0 ] && [ "$events" -ge "$least" ] && [ "$events" -le 8 ] ||
    fail "the fixture got $events note-ons and note-offs of the 8 sent (at least $least), $misplaced off their frames:$placed"
notes_lines="$(wc -l <"$QUILLOTRON_FIXTURE_RECORD")"

# 1,000 note-ons and 1,000 note-offs in one period, three times, freewheeling (so that no period is
# dropped, whatever the machine's load, and JUCE's VST 2 host may take the n² steps it needs for a
# plug-in's 1,000 events): all reach the fixture, and every note-on of the last burst comes back
# out of midi_out within that very period, at its own frame.
# PipeWire 0.3.65 carries at most 1,364 such events a period from one client to another (its 32 KB
# buffer of controls, 24 bytes each), and drops a period with more whole: there the bursts are the
# most it carries, 682 of each.
burst=1000
[ "${QUILLOTRON_E2E_SERVER:-jackd}" = pipewire ] && burst=682
timeout 60 "$probe" burst Quillotron "$burst" 3 | tee "$work/burst.txt" || fail "the bursts: $(cat "$work/burst.txt")"
received="$(tail -n +"$((notes_lines + 1))" "$QUILLOTRON_FIXTURE_RECORD" | grep -c '^midi [0-9]* 144 ')"
if [ "$freewheels" -eq 1 ]; then
    [ "$received" -eq $((3 * burst)) ] || fail "note-ons of the bursts received: $received of $((3 * burst))"
else
    # On the clock a burst in a period the server did not run the application for is lost whole:
    # only one the probe saw an xrun around, and one of the three at most.
    disturbed="$(sed -n 's/^burst: \([0-9]*\) of 3 with an xrun around it$/\1/p' "$work/burst.txt")"
    [ -n "$disturbed" ] && [ "$disturbed" -le 1 ] && [ $((received % burst)) -eq 0 ] &&
        [ "$received" -ge $(((3 - disturbed) * burst)) ] && [ "$received" -le $((3 * burst)) ] ||
        fail "note-ons of the bursts received: $received of $((3 * burst)), in whole bursts of $burst, ${disturbed:-an unknown number of} bursts with an xrun around them (one at most may be lost)"
fi
grep -q 'MIDI events dropped' "$work/app.log" && fail "$(grep 'MIDI events dropped' "$work/app.log")"

quit_with_sigterm
echo "JACK MIDI: 1 passed, 0 failed"
