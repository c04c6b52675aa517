#!/usr/bin/env bash
# The JACK server dies while the application plays, and comes back, ten times: no crash, no hang,
# the application notices at once, and reopens its device by itself with the musician's
# connections, and its threads do not grow. A note held when the server dies is let up when it
# returns, and nothing else of before plays again.
# The server is the script's own (hermetic.sh, JACK or PipeWire), which kills it and starts it
# again when asked, so that killing it harms nothing else. Needs DISPLAY. Arguments: app, instrument;
# the JACK probe beside the app, the fixtures beside the instrument.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# True if our port $1 is connected to the port $2.
connected() {
    timeout 5 jack_lsp -c 2>/dev/null | awk -v port="Quillotron:$1" -v to="$2" \
        '/^[^ \t]/ { p = $0; next } p == port { sub(/^[ \t]+/, ""); if ($0 == to) found = 1 } END { exit ! found }'
}

read -r left right <<<"$(playback_ports | paste -sd' ' -)"
[ -n "$right" ] || fail "the server has no two playback ports: $(timeout 5 jack_lsp -p)"

launch
connected out_1 "$left" || fail "the application does not play on JACK: $(timeout 5 jack_lsp -c)"

# The musician's own change: the second output into the left speaker too.
since="$(mark)"
timeout 5 jack_disconnect Quillotron:out_2 "$right"
timeout 5 jack_connect Quillotron:out_2 "$left"
recorded() { grep -q "port=\"out_2\" to=\"$left\"" "$settings" && ! grep -q "to=\"$right\"" "$settings"; }
wait_saved "$since" recorded "the musician's connection"

since="$(mark)"
kill_server
lost_at="$(now_ms)"
wait_event "$since" '^[0-9]+ device-lost$' "the server's departure"
echo "noticed the server's departure after $(($(now_ms) - lost_at)) ms"

# Still running, its window still there and answering: the settings dialog opens on the lost
# device and closes again.
sync_app
window_gone "$main" && fail "the window went away"
since="$(mark)"
[ "$(command_app open-settings)" = ok ] || fail "the settings dialog could not be opened"
wait_event "$since" '^[0-9]+ shown id=[0-9]+ kind=dialog ' "the settings dialog on the lost device"
dialog="$(field "$event" id)"
[ "$(command_app close-settings)" = ok ] || fail "the settings dialog could not be closed"
wait_event "$since" "^[0-9]+ hidden id=$dialog\$" "the settings dialog closing"

since="$(mark)"
start_server
back_at="$(now_ms)"
wait_event "$since" '^[0-9]+ device-reopened ' "the device reopening after the server's return"
back_after=$(($(now_ms) - back_at))
echo "device and connections back $back_after ms after the server"
# The README's promise: back within a second of the server.
[ "$back_after" -le $((1000 * ${QUILLOTRON_E2E_TIME_SCALE:-1})) ] || fail "the device came back $back_after ms after the server, more than a second"
connected out_1 "$left" && connected out_2 "$left" ||
    fail "the musician's connections did not come back: $(timeout 5 jack_lsp -c)"
connected out_2 "$right" && fail "a connection the musician undid came back"

# Nine more restarts: each time the routing comes back, and the client of the server that died is
# closed, with its threads and memory (PipeWire's library frees nothing of a client left open).
threads() { ls "/proc/$pid/task" | wc -l; }
rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$pid/status"; }
# The resident memory that is the process's own (heap, stacks). The rest of the resident set is
# mostly the server's shared buffers, whose pages come and go with each server (PipeWire's fall
# by 2 MB over the first restarts, JACK's are 100 MB mapped again for each server), and would hide
# a client's worth of growth.
private_kib() { awk '/^RssAnon/ { print $2 }' "/proc/$pid/status"; }
threads_before="$(threads)" rss_before="$(rss_kib)" private_before="$(private_kib)"
for restart in $(seq 2 10); do
    since="$(mark)"
    kill_server
    wait_event "$since" '^[0-9]+ device-lost$' "the server's departure, restart $restart"
    since="$(mark)"
    start_server
    wait_event "$since" '^[0-9]+ device-reopened ' "the device reopening, restart $restart"
    connected out_1 "$left" && connected out_2 "$left" ||
        fail "the musician's connections did not come back at restart $restart: $(timeout 5 jack_lsp -c)"
done
echo "after restart 1: $threads_before threads, $rss_before KiB resident ($private_before private);" \
    "after restart 10: $(threads) threads, $(rss_kib) KiB ($(private_kib) private)"
[ "$(threads)" -le "$threads_before" ] || fail "threads grew over nine restarts: $threads_before, then $(threads): $(ls /proc/$pid/task | xargs -I{} cat /proc/$pid/task/{}/comm | sort | uniq -c | paste -sd' ' -)"
# Over nine restarts the private memory grew by up to 0.9 MB on PipeWire (about 95 KiB a restart)
# and not at all on JACK; a dead client left open on PipeWire adds 350 KiB a restart, 3.1 MB.
# AddressSanitizer keeps what is freed in a quarantine of up to 256 MB, so there the memory is only
# printed; the threads above still catch a client left open on PipeWire (7 threads to 25).
private_growth=$(($(private_kib) - private_before))
if [ -n "${ASAN_OPTIONS:-}" ]; then
    echo "under AddressSanitizer: private memory grew by $private_growth KiB, not bounded"
else
    [ "$private_growth" -le 2048 ] || fail "private memory grew by $private_growth KiB over nine restarts, more than 2 MiB"
fi

quit_with_sigterm
has_key "$key_filterState" || fail "state not stored"

# A note struck on a JACK keyboard and still held when the server dies, and what an ALSA keyboard
# plays while it is away: when the server is back, the first period lets the note up at its first
# frame, and nothing else reaches the instrument. Judged by the MIDI the fixture records.
instrument="$(dirname "$instrument")/fixtures/QuillotronTimeRecorder.so"
probe="$(dirname "$app")/quillotron_jack_probe"
record="$work/record.txt"
launch QUILLOTRON_FIXTURE_RECORD="$record"
handed() { awk '$1 == "midi" { printf "%s%s %s", n++ ? "; " : "", $3, $4 } END { print "" }' "$record"; }
timeout "$(deadline_seconds)" "$probe" hold Quillotron 64 || fail "no note could be struck on the application's midi_in"
until_deadline grep -q '^midi [0-9]* 144 64$' "$record" || fail "the fixture was not handed the note: $(handed)"

since="$(mark)"
kill_server
wait_event "$since" '^[0-9]+ device-lost$' "the server's departure with a note held"
# Meanwhile an ALSA keyboard plays on: pressure on the held key, and a new note. None of it may play
# when the server is back, since it came while nothing played.
for message in "d0 10" "d0 40" "d0 7f" "90 43 64" "d0 20"; do
    answer="$(command_app "midi $message")"
    [ "$answer" = ok ] || fail "the keyboard's $message was not taken while the server was away: $answer"
done
since="$(mark)"
start_server
wait_event "$since" '^[0-9]+ device-reopened ' "the device reopening with a note held"
until_deadline grep -q '^midi [0-9]* 128 64$' "$record" || fail "the held note was not let up after the restart: $(handed)"
[ "$(handed)" = "144 64; 128 64" ] || fail "the fixture was handed more than the note and its release: $(handed)"
grep -q '^midi 0 128 64$' "$record" || fail "the release came later than the first frame: $(grep '^midi' "$record")"
quit_with_sigterm

echo "JACK server restarts: 1 passed, 0 failed"
