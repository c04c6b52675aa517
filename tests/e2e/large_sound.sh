#!/usr/bin/env bash
# A sound as large as a sampler's with its samples (64 MiB, a settings file of some 90 MB) comes
# back whole at the next start, and at the next open of a session; while nothing happens, the
# instrument is not asked for it at every autosave, yet a click in its editor that changes it
# without a word to the host reaches the file within 2 s. Needs DISPLAY and a running JACK server
# (hermetic.sh). Arguments: app, the fixture plug-in, the tests' session manager.
set -uo pipefail
source "$(dirname "$0")/session.sh"

app="$1"
instrument="$2"
manager_program="$3"
work="$(mktemp -d)"
settings="$work/config/Quillotron.settings"
manager_pid=""
trap 'kill -9 "${!log_of[@]}" $manager_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# 64 MiB; 24 MiB for a sanitized application, which writes a file three times as slowly and would
# meet the quit's 4 s deadline (still over the 16 MiB that once made a file unreadable).
bytes=$((64 << 20))
[ "${QUILLOTRON_E2E_TIME_SCALE:-1}" -gt 1 ] && bytes=$((24 << 20))
export QUILLOTRON_FIXTURE_SOUND_BYTES="$bytes"
restored() { grep -q "^LargeSound fixture: restored sound $1, $bytes bytes\$" "$work/app.log"; }
asks() { sed -n 's/^LargeSound fixture: asked for its sound \([0-9]*\) times$/\1/p' "$work/app.log" | tail -n 1; }
no_copies() { [ -z "$(find "$work" -name '*.unreadable')" ] || fail "a file kept aside as unreadable: $(find "$work" -name '*.unreadable')"; }

# Sound 7, stored at the quit; the file is far larger than a settings file without a sound.
launch QUILLOTRON_FIXTURE_SOUND=7
quit_with_sigterm
size="$(stat -c %s "$settings")"
[ "$size" -gt "$bytes" ] || fail "the settings file holds no sound of $bytes bytes: $size bytes"

# It comes back whole. While the instrument plays and nothing happens (the pointer away from the
# window), 24 autosaves run, two a second: the instrument is asked for its sound at the first (a
# start may have changed it), at the 21st (the twentieth after it) and at the quit, not at each.
# The application tells of each autosave.
xdotool mousemove 0 0
launch
restored 7 || fail "sound 7 did not come back whole: $(grep 'LargeSound fixture' "$work/app.log")"
no_copies
wait_event 0 '^[0-9]+ autosave n=12$' "12 autosaves"
wait_event 0 '^[0-9]+ autosave n=24$' "24 autosaves"
quit_with_sigterm
[ "$(asks)" = 3 ] || fail "the instrument was asked for its sound $(asks) times over 24 autosaves and a quit, not 3"

# A click in the editor changes the sound, and the instrument tells the host nothing: the pointer
# over its editor is the sign, as long as it is there. The file holds the new sound within 2 s (a sound other than 7's, the
# only other being 8), and the next start brings it back.
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# The stored sound's first 400 characters, which hold its number (sed on its one line of 90 MB takes
# seconds).
sound_in_file() {
    local at
    at="$(grep -obF "name=\"$key_filterState\" val=\"" "$settings" | head -n 1 | cut -d: -f1)"
    [ -n "$at" ] && tail -c +$((at + 1)) "$settings" | head -c 400
}
sound7="$(sound_in_file)"
launch
wait_event 0 '^[0-9]+ shown id=[0-9]+ kind=editor ' "the instrument's editor"
IFS=, read -r ex ey ew eh <<<"$(field "$event" bounds)"
# The pointer comes over the editor, and an autosave runs (which asks for the sound as the pointer
# came); the click comes after it, while the pointer stays.
since="$(mark)"
xdotool mousemove $((ex + ew / 2)) $((ey + eh / 2))
wait_event "$since" '^[0-9]+ autosave ' "an autosave with the pointer over the editor"
clicked_at="$(now_ms)"
xdotool click 1
until_deadline grep -q '^LargeSound fixture: clicked, now sound 8$' "$work/app.log" || fail "the click did not reach the editor"
changed_sound_written() { [ "$(sound_in_file)" != "$sound7" ]; }
until_synced changed_sound_written || fail "the sound changed in the editor was not written"
written_after=$(($(now_ms) - clicked_at))
echo "the sound changed in the editor was in the file $written_after ms after the click"
[ "$written_after" -le $((2000 * ${QUILLOTRON_E2E_TIME_SCALE:-1})) ] || fail "the changed sound was in the file $written_after ms after the click, more than 2 s"
xdotool mousemove 0 0
quit_with_sigterm
launch
restored 8 || fail "the sound changed in the editor did not come back: $(grep 'LargeSound fixture' "$work/app.log")"
quit_with_sigterm

# Under a session: a new session takes sound 9 and saves it; the next open gets it back whole.
start_manager() {
    mkfifo "$work/manager.in"
    "$manager_program" <"$work/manager.in" >"$work/manager.log" 2>&1 &
    manager_pid=$!
    exec {manager_in}>"$work/manager.in"
    until_deadline grep -q '^url ' "$work/manager.log" || fail "the manager did not start"
    manager_url="$(sed -n 's/^url //p' "$work/manager.log")"
}
tell_manager() {
    local IFS=$'\t'
    echo "$*" >&"$manager_in"
}
heard() { grep -qE "$1" "$work/manager.log"; }
wait_manager() { until_deadline heard "$1" || fail "$2: the manager never heard /$1/"; }

song="$work/NSM Sessions/Sampler Song"
mkdir -p "$song"
start_manager
start_app NSM_URL="$manager_url" QUILLOTRON_FIXTURE_SOUND=9
wait_manager '^/nsm/server/announce ' "the announcement"
tell_manager open "$song/Quillotron.nSampler" "Sampler Song" nSampler
wait_manager '^/reply /nsm/client/open ' "the open's answer"
tell_manager save
wait_manager '^/reply /nsm/client/save ' "the save's answer"
quit_with_sigterm
session_size="$(stat -c %s "$song/Quillotron.nSampler.settings")"
[ "$session_size" -gt "$bytes" ] || fail "the session's file holds no sound of $bytes bytes: $session_size bytes"

answers() { grep -c '^/reply /nsm/client/open ' "$work/manager.log"; }
start_app NSM_URL="$manager_url"
wait_manager "^/nsm/server/announce .* $pid\$" "the second announcement"
tell_manager open "$song/Quillotron.nSampler" "Sampler Song" nSampler
opened_twice() { [ "$(answers)" -eq 2 ]; }
until_deadline opened_twice || fail "the second open was not answered: $(cat "$work/manager.log")"
wait_event 0 '^[0-9]+ ready ' "the start under the session"
restored 9 || fail "sound 9 did not come back with the session: $(grep 'LargeSound fixture' "$work/app.log")"
no_copies
quit_with_sigterm

echo "large sound: 1 passed, 0 failed"
