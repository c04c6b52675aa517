#!/usr/bin/env bash
# MIDI from another JACK program plays the instrument: notes sent into Quillotron:midi_in sound in
# the same period, at their pitch, and fall silent after the note-off; with a fixture that clicks
# and echoes each note-on, every event arrives at the very frame it was sent, 1,000 events in one
# period all arrive (682 on PipeWire, the most it carries), and the echoes leave on midi_out. Needs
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
# Every note judged (none had an xrun around it) sounded and came back at its own frame.
[ "$(grep -c 'onset +0 frames.*echo +0 frames$' "$work/exact.txt")" -eq "$(grep -c 'frames$' "$work/exact.txt")" ] ||
    fail "every event, and its echo on midi_out, at its own frame: $(cat "$work/exact.txt")"

# 1,000 note-ons and 1,000 note-offs in one period, three times: all reach the fixture. How many of
# the last burst's echoes come back out of midi_out within that very period is printed, not
# checked: JUCE's VST 2 host takes a plug-in's 1,000 events in n² steps, and on this shared machine
# the application may then miss the period's end.
# PipeWire 0.3.65 carries at most 1,364 such events a period from one client to another (its 32 KB
# buffer of controls, 24 bytes each), and drops a period with more whole: there the bursts are the
# most it carries, 682 of each.
burst=1000
[ "${QUILLOTRON_E2E_SERVER:-jackd}" = pipewire ] && burst=682
timeout 30 "$probe" burst Quillotron "$burst" 3 | tee "$work/burst.txt" || fail "the bursts were not sent"
# A burst in a period that JACK did not run the application for (it was late: an xrun, frequent
# on this shared machine) is lost on the server, whole; what reaches the application arrives whole.
received="$(grep -c '^midi [0-9]* 144 ' "$QUILLOTRON_FIXTURE_RECORD")"
bursts=$(((received - 4) / burst))
[ $((received - 4)) -eq $((burst * bursts)) ] && [ "$bursts" -ge 1 ] && [ "$bursts" -le 3 ] ||
    fail "note-ons received: $received, not the 4 notes and whole bursts of $burst"
[ "$bursts" -eq 3 ] || echo "note: $((3 - bursts)) of the 3 bursts fell in a period JACK did not run the application for"
grep -q 'MIDI events dropped' "$work/app.log" && fail "$(grep 'MIDI events dropped' "$work/app.log")"

quit_with_sigterm
echo "JACK MIDI: 1 passed, 0 failed"
