#!/usr/bin/env bash
# Takes, where a musician meets them: a performance sent through JACK MIDI (notes, a bend,
# pressures, a program, the sustain pedal on several channels, a SysEx, and the clock and active
# sensing, which a take leaves out) comes back from its take event for event at the frames it was
# sent at, with the transport's tempo and metre, in the instance's folder under the music folder,
# with its sound as a VST 2 program and, with --keep-audio, its audio; `--takes` prints that
# folder, and --no-takes keeps nothing. `--render` of a take, with no display, is what JACK heard
# live, frame for frame, to where the sound died away. A take cut by kill -9 is readable
# and holds everything sent until two seconds before the kill. A full disk stops the keeping, says
# so once, and the instrument plays on. Needs DISPLAY and a running JACK server (hermetic.sh).
# Arguments: app, the folder of the built plug-ins, the JACK probe.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
vst="$2"
probe="$3"
reader="$(dirname "$0")/take_reader.py"
work="$(mktemp -d)"
settings="$work/config/Quillotron.settings"
music="$work/music"
instrument="$vst/Quillotron.so"
master="" player=""
trap 'kill "$pid" $master $player 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# What the probe sent that a take keeps, "<frame from the first> <hex>", against the take's events.
kept_of_sent() { awk '$1 == "sent" && $4 !~ /^f[89a-f]$/ { if (first == "") first = $2; $1 = ""; $3 = ""; $2 = $2 - first; sub(/^ +/, ""); gsub(/ +/, " "); print }' "$1"; }
events_of_take() { "$reader" "$1" | tail -n +2; }

# --takes prints the folder: every instance's without a name, the named one's with one.
[ "$(XDG_MUSIC_DIR="$music" "$app" --takes)" = "$music/Quillotron takes" ] || fail "--takes: $(XDG_MUSIC_DIR="$music" "$app" --takes 2>&1)"
[ "$(XDG_MUSIC_DIR="$music" "$app" --name Bass --takes)" = "$music/Quillotron takes/Bass" ] || fail "--takes --name Bass: $(XDG_MUSIC_DIR="$music" "$app" --name Bass --takes 2>&1)"

#==================================================================================================
# A performance comes back at its frames, freewheeling (no period is dropped, and the quiet spell
# after it passes in frames at once), with a timebase master at 150 BPM in 3/4: 19,200 frames a
# quarter note at 48 kHz, so a tick is a frame.
"$probe" timebase 150 3 4 >"$work/master.txt" 2>&1 &
master=$!
until_deadline grep -q rolling "$work/master.txt" || fail "the timebase master: $(cat "$work/master.txt")"

cat >"$work/performance.txt" <<'PERFORMANCE'
0 0 90 3c 64
0 0 91 40 50
0 5 b0 40 7f
1 63 e2 00 40
2 0 f8
2 1 99 24 7f
3 10 f0 7e 7f 06 01 f7
3 11 c4 05
10 0 d5 30
10 32 a6 3c 10
20 7 80 3c 00
20 7 81 40 00
21 0 89 24 00
30 63 b0 40 00
31 0 fe
100 20 9f 46 01
101 20 8f 46 00
101 21 bf 42 7f
102 0 bf 42 00
PERFORMANCE

app_arguments=(--keep-audio)
launch XDG_MUSIC_DIR="$music"
since="$(mark)"
"$probe" perform Quillotron "$work/performance.txt" >"$work/sent.txt" 2>&1 &
player=$!
wait_event "$since" '^[0-9]+ take-closed ' "the take's end after its quiet spell"
closed="$event"
kill -TERM "$player"; wait "$player"; player=""
grep -q '^perform: 19 sent$' "$work/sent.txt" || fail "the probe's performance: $(cat "$work/sent.txt")"
take="$(field "$closed" path)"
[ "$(dirname "$take")" = "$music/Quillotron takes/Quillotron" ] || fail "the take is not in the instance's folder: $take"
[ "$(field "$closed" events)" = 17 ] || fail "events kept: $closed"
"$reader" "$take" >"$work/take.txt" || fail "the take is not readable: $(cat "$work/take.txt")"
head -n 1 "$work/take.txt" | grep -qx 'take rate=48000 frames=1 division=19200 tempo=400000 metre=3/4 name=Quillotron' ||
    fail "the take's opening: $(head -n 1 "$work/take.txt")"
diff <(kept_of_sent "$work/sent.txt") <(events_of_take "$take") >"$work/diff.txt" ||
    fail "the take against what was sent (< sent, > kept): $(cat "$work/diff.txt")"
wait_event "$since" '^[0-9]+ take-sound-written ' "the take's sound"
sound="$(field "$event" path)"
[ "$sound" = "${take%.mid}.fxp" ] || fail "the sound's file: $sound beside $take"
[ "$(head -c 4 "$sound")" = CcnK ] && [ "$(dd if="$sound" bs=1 skip=8 count=4 2>/dev/null)" = FPCh ] || fail "the sound is no VST 2 program of a chunk: $(od -c "$sound" | head -n 2)"
# --keep-audio: the instrument's output beside it, 32-bit float at the server's rate, once its
# sound has died away.
wait_event "$since" '^[0-9]+ take-audio-closed ' "the take's audio"
[ "$(field "$event" path)" = "${take%.mid}.wav" ] || fail "the audio's file: $event"
python3 - "${take%.mid}.wav" <<'WAV' || fail "the take's audio is no float WAV at 48 kHz in stereo"
import struct, sys
data = open(sys.argv[1], "rb").read()
kind, channels, rate = struct.unpack("<HHI", data[20:28])
bits = struct.unpack("<H", data[34:36])[0]
sys.exit(0 if data[:4] == b"RIFF" and kind == 3 and channels == 2 and rate == 48000 and bits == 32 else 1)
WAV
kill -TERM "$master"; wait "$master"; master=""
quit_with_sigterm
app_arguments=()

# --no-takes: the instrument plays, and nothing is kept.
app_arguments=(--no-takes)
launch XDG_MUSIC_DIR="$work/music-off"
timeout 60 "$probe" notes Quillotron 0 17 >"$work/notes-off.txt" || fail "notes with --no-takes: $(cat "$work/notes-off.txt")"
sync_app
grep -q ' take-' "$channel/events" && fail "a take kept with --no-takes: $(grep ' take-' "$channel/events")"
[ ! -e "$work/music-off" ] || fail "--no-takes made $(find "$work/music-off")"
quit_with_sigterm
app_arguments=()

#==================================================================================================
# A take rendered is what JACK heard live: a performance of notes on two channels with a bend and
# the sustain pedal, played with a sound that is not the default one (the first knob turned), its
# out_1 and out_2 recorded on the server as it played (by a client that only reads them, which JACK
# runs after the application in the same cycle, so that a recorded sample's frame is the server's
# frame it was made at), then rendered from its take, and the two compared from the take's first
# event's frame on, through the release until the sound has died away.
# Our instrument's sound depends only on the events' frames since it last fell silent, whatever
# blocks it is handed: the take's first event, 5 frames into its period, is rendered in other
# blocks than it was played in, and the two agree to the last bit (0 measured; every event a frame
# late parts them by 0.04). The tolerance is rounding's.
render_tolerance=1e-6
cat >"$work/bent.txt" <<'PERFORMANCE'
0 5 90 48 64
0 9 b0 40 7f
60 33 91 37 5a
150 0 e0 00 48
158 17 e0 00 50
166 40 e0 00 58
174 2 e0 00 60
182 51 e0 00 68
400 12 80 48 00
500 20 91 4f 50
650 0 e1 00 30
700 44 81 4f 00
800 0 e0 00 40
900 5 90 4c 70
1300 31 81 37 00
1500 8 80 4c 00
2200 0 b0 40 00
PERFORMANCE
recorded_frames=$((20 * 48000))
launch XDG_MUSIC_DIR="$work/music-render"
press_and_drag_first_knob
since="$(mark)"
xdotool mouseup 1
wait_event "$since" '^[0-9]+ gesture-end ' "letting go of the first knob"
since="$(mark)"
"$probe" perform Quillotron "$work/bent.txt" "$work/live.f32" "$recorded_frames" >"$work/bent-sent.txt" 2>&1 &
player=$!
wait_event "$since" '^[0-9]+ take-closed ' "the bent take's end after its quiet spell"
take="$(field "$event" path)"
wait_event "$since" '^[0-9]+ take-sound-written ' "the bent take's sound"
until_deadline grep -q '^recorded ' "$work/bent-sent.txt" || fail "the live recording: $(cat "$work/bent-sent.txt")"
kill -TERM "$player"; wait "$player"; player=""
grep -q '^perform: 17 sent$' "$work/bent-sent.txt" || fail "the probe's performance: $(cat "$work/bent-sent.txt")"
read -r _ first_recorded _ gaps < <(grep '^recorded ' "$work/bent-sent.txt")
[ "$gaps" = 0 ] || fail "the recorder missed $gaps periods while freewheeling"
read -r first_sent last_sent < <(awk '$1 == "sent" { if (first == "") first = $2; last = $2 } END { print first, last }' "$work/bent-sent.txt")
# The turned knob is in the take's sound: Waveform's value in the chunk after the program file's
# header of 60 bytes and the chunk's own of 20, not its default 0.20.
waveform="$(od -A n -t f4 -j 80 -N 4 "${take%.mid}.fxp" | tr -d ' ')"
awk -v w="$waveform" 'BEGIN { exit ! (w != "" && (w < 0.19 || w > 0.21)) }' || fail "the take's sound does not carry the turned knob: Waveform $waveform"
quit_with_sigterm
env -u DISPLAY QUILLOTRON_PLUGIN_PATH="$instrument" "$app" --render "$take" --out "$work/render.wav" >"$work/render.txt" 2>&1 ||
    fail "the render: $(cat "$work/render.txt")"
python3 - "$work/render.wav" "$work/live.f32" "$first_recorded" "$first_sent" "$((last_sent - first_sent + 1))" "$render_tolerance" >"$work/compare.txt" 2>&1 <<'COMPARE'

import array, struct, sys

render_path, live_path = sys.argv[1:3]
first_recorded, first_sent, take_frames = (int(a) for a in sys.argv[3:6])
tolerance = float(sys.argv[6])
rate, quiet_gain = 48000, 3.1622776e-5

data = open(render_path, "rb").read()
render, at = None, 12
while at + 8 <= len(data):
    name, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
    if name == b"fmt ":
        kind, channels, render_rate = struct.unpack("<HHI", data[at + 8:at + 16])
        if (kind, channels, render_rate) != (3, 2, rate):
            sys.exit(f"the render is not 32-bit float in stereo at {rate} Hz: {kind}, {channels}, {render_rate}")
    if name == b"data":
        render = array.array("f", data[at + 8:at + 8 + size])
    at += 8 + size + (size & 1)
live = array.array("f", open(live_path, "rb").read())

# The live recording's sample for the take's frame 0, and silence before it: the sound begins with
# the first event, not a period before or after.
start = first_sent - first_recorded
if start < 0 or any(live[: 2 * start]):
    sys.exit(f"the live recording is not silent before the first event's frame ({start} frames in)")

# Where the live sound has died away as a render's tail ends: below -90 dBFS for a second, past the
# take's last event.
live_frames, quiet, live_end = len(live) // 2 - start, 0, None
for i in range(live_frames):
    j = 2 * (start + i)
    quiet = 0 if abs(live[j]) >= quiet_gain or abs(live[j + 1]) >= quiet_gain else quiet + 1
    if i + 1 >= take_frames and quiet >= rate:
        live_end = i + 1
        break
if live_end is None:
    sys.exit(f"the live sound had not died away within the {live_frames} frames recorded after the first event")

render_frames = len(render) // 2
largest, where, peak = 0.0, 0, 0.0
for i in range(2 * live_end):
    rendered = render[i] if i < len(render) else 0.0
    difference = abs(rendered - live[2 * start + i])
    peak = max(peak, abs(live[2 * start + i]))
    if difference > largest:
        largest, where = difference, i
print(f"render against live: the largest difference {largest:.3g} (out_{where % 2 + 1}, frame {where // 2}) on a peak of "
      f"{peak:.3g}, over {live_end} frames ({take_frames} of the take); the render {render_frames} frames")
if largest > tolerance:
    sys.exit(f"the render departs from the live output by {largest:.3g}, more than {tolerance}")
if render_frames != live_end:
    sys.exit(f"the render ends at frame {render_frames}, the live sound died away at {live_end}")
COMPARE
compared=$?
cat "$work/compare.txt"
[ "$compared" -eq 0 ] || fail "the render against the live output (the first event at frame $first_sent, the recording from $first_recorded): $(tail -n 1 "$work/compare.txt")"

#==================================================================================================
# kill -9 in the middle of a take, on the server's clock: the take is whole, and holds every event
# sent until two seconds before the kill, at its frame. A note every 25 periods (33 ms) for 10 s;
# the kill comes 2.5 s after an append the application told of, so that a writer that appends
# less often than every 2.5 s has lost events older than two seconds.
awk 'BEGIN { for (i = 0; i < 150; i++) { printf "%d 3 90 %02x 40\n%d 40 80 %02x 00\n", i * 50, i % 100, i * 50 + 25, i % 100 } }' >"$work/long.txt"
app_arguments=(--name Bass)
launch XDG_MUSIC_DIR="$music"
since="$(mark)"
QUILLOTRON_PROBE_REALTIME=1 "$probe" perform Bass "$work/long.txt" >"$work/long-sent.txt" 2>&1 &
player=$!
wait_event "$since" '^[0-9]+ take-written .*events=([3-9][0-9]|[0-9]{3,})$' "a take written to"
written_ms="$(date +%s%3N)"
take="$(field "$event" path)"
sent_after() { awk -v t="$2" '$1 == "sent" && $3 >= t { found = 1 } END { exit ! found }' "$1"; }
until_deadline sent_after "$work/long-sent.txt" $((written_ms + 2500)) || fail "the probe sent: $(tail -n 3 "$work/long-sent.txt")"
kill -KILL "$pid"
killed_ms="$(date +%s%3N)"
wait "$pid" 2>/dev/null
kill -TERM "$player"; wait "$player"; player=""
[ "$(dirname "$take")" = "$music/Quillotron takes/Bass" ] || fail "the take is not in the instance Bass's folder: $take"
events_of_take "$take" >"$work/cut.txt" || fail "the take cut by kill -9 is not readable: $(cat "$work/cut.txt")"
before="$(awk -v k="$killed_ms" '$1 == "sent" && $3 <= k - 2000' "$work/long-sent.txt" | wc -l)"
kept="$(wc -l <"$work/cut.txt")"
[ "$before" -ge 30 ] || fail "too few events sent two seconds before the kill to judge: $before"
# Those sent two seconds before the kill are all there, at their frames; later ones may be.
diff <(kept_of_sent "$work/long-sent.txt" | head -n "$before") <(head -n "$before" "$work/cut.txt") >"$work/diff.txt" ||
    fail "the take cut by kill -9 against what was sent two seconds before it (< sent, > kept; $kept kept): $(head -n 20 "$work/diff.txt")"
echo "kill -9: $kept events kept of $(grep -c '^sent ' "$work/long-sent.txt") sent, $before of them two seconds before the kill"
app_arguments=()

#==================================================================================================
# A full disk: the music folder on a tmpfs of 64 KiB with 12 KiB free, in a mount namespace of the
# application's own. SysEx of 200 bytes fills it; the keeping stops, is said once, and the
# instrument plays on.
small="$work/small"
mkdir -p "$small"
real_app="$app"
cat >"$work/on-small-disk.sh" <<WRAPPER
#!/usr/bin/env bash
exec unshare --mount --propagation private -- bash -c 'mount -t tmpfs -o size=64k quillotron-takes "\$0" && dd if=/dev/zero of="\$0/filler" bs=4k count=13 status=none && exec "\$@"' "$small" "$real_app" "\$@"
WRAPPER
chmod +x "$work/on-small-disk.sh"
app="$work/on-small-disk.sh"
awk 'BEGIN { printf "0 0 90 3c 40\n"; for (i = 1; i <= 120; i++) { printf "%d 0 f0", i * 2; for (j = 0; j < 198; j++) printf " %02x", j % 128; printf " f7\n" } printf "300 0 80 3c 00\n" }' >"$work/sysex.txt"
launch XDG_MUSIC_DIR="$small"
app="$real_app"
since="$(mark)"
"$probe" perform Quillotron "$work/sysex.txt" >"$work/sysex-sent.txt" 2>&1 &
player=$!
wait_event "$since" '^[0-9]+ takes-stopped ' "the keeping stopping on a full disk"
[[ "$event" == *"No space left on device"* ]] || fail "the reason given: $event"
until_deadline grep -q '^perform: 122 sent$' "$work/sysex-sent.txt" || fail "the probe's SysEx: $(tail -n 2 "$work/sysex-sent.txt")"
kill -TERM "$player"; wait "$player"; player=""
# Playing goes on: notes sound, at their pitch, and fall silent.
timeout 60 "$probe" notes Quillotron 0 17 | tee "$work/notes.txt" || fail "notes after the disk filled: $(cat "$work/notes.txt")"
sync_app
[ "$(grep -c 'Takes are no longer kept' "$work/app.log")" -eq 2 ] || fail "said once on standard error and once in the log: $(grep 'Takes are' "$work/app.log")"
[ "$(grep -c 'takes-stopped' "$channel/events")" -eq 1 ] || fail "takes-stopped more than once: $(grep takes-stopped "$channel/events")"
quit_with_sigterm

echo "Takes: 1 passed, 0 failed"
