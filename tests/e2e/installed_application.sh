#!/usr/bin/env bash
# The application as a package installs it: `cmake --install` into a scratch DESTDIR with the prefix
# /usr, the tree it makes, the desktop files validated, the installed program's command line, and
# the installed program started with no variable set, finding the instrument installed beside it.
# Needs DISPLAY and a running JACK server (hermetic.sh). Arguments: the build folder.
set -uo pipefail
source "$(dirname "$0")/session.sh"

build="$1"
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
settings="$work/config/Quillotron.settings"
root="$work/root"

DESTDIR="$root" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
    fail "cmake --install failed: $(tail -5 "$work/install.log")"

expected="$(cat <<TREE
usr/bin/quillotron
usr/lib/vst/Quillotron.so
usr/share/applications/org.quillotron.Quillotron.desktop
usr/share/doc/quillotron/LICENSE
usr/share/doc/quillotron/README.md
$(for size in 16 22 24 32 48 64 128 256 512; do echo "usr/share/icons/hicolor/${size}x${size}/apps/org.quillotron.Quillotron.png"; done)
usr/share/icons/hicolor/scalable/apps/org.quillotron.Quillotron.svg
usr/share/man/man1/quillotron.1
usr/share/metainfo/org.quillotron.Quillotron.metainfo.xml
TREE
)"
actual="$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
[ "$actual" = "$(LC_ALL=C sort <<<"$expected")" ] ||
    fail "the installed tree differs:$(diff <(LC_ALL=C sort <<<"$expected") <(echo "$actual"))"
[ -x "$root/usr/bin/quillotron" ] || fail "the program is not executable"

desktop-file-validate "$root/usr/share/applications/org.quillotron.Quillotron.desktop" ||
    fail "desktop-file-validate found errors"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.quillotron.Quillotron.metainfo.xml" >"$work/appstream.log" 2>&1 ||
    fail "appstreamcli found errors: $(cat "$work/appstream.log")"

# The command line: nothing opened, the right stream, the right status.
version="$("$root/usr/bin/quillotron" --version)" || fail "--version exited with $?"
[[ "$version" =~ ^Quillotron\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed '$version'"
"$root/usr/bin/quillotron" --help | grep -q '^Usage: quillotron' || fail "--help printed no usage"
"$root/usr/bin/quillotron" --bogus 2>"$work/err" >"$work/out"
code=$?
[ "$code" -eq 2 ] && [ ! -s "$work/out" ] && grep -q '^Usage: quillotron' "$work/err" ||
    fail "an unknown option: exit $code, standard output '$(cat "$work/out")'"

# Started as from the desktop's menu: no variable but the test channel, no log lines unless asked
# for. Arguments: the program, then its own arguments.
start_installed() {
    launches=$((launches + 1))
    channel="$work/channel$launches"
    mkdir -p "$channel"
    QUILLOTRON_TEST_CHANNEL="$channel" XDG_CONFIG_HOME="$work/config" "$@" >"$work/app.log" 2>&1 &
    pid=$!
    wait_event 0 '^[0-9]+ ready ' "the installed application's start"
    wait_event 0 '^[0-9]+ shown id=[0-9]+ kind=main ' "the installed application's window"
}

unset QUILLOTRON_PLUGIN_PATH
start_installed "$root/usr/bin/quillotron"
quit_with_sigterm
grep -q "name=\"$key_filterState\"" "$settings" || fail "no instrument state stored: the instrument did not load"
grep -q 'Attempting to load VST' "$work/app.log" && fail "JUCE's log lines reached the terminal: $(cat "$work/app.log")"

# With --verbose they do, and name the instrument installed beside the program, even when the
# program is started through a linked folder (as /bin/quillotron, /bin being a link to usr/bin on a
# merged /usr).
ln -s "$root/usr/bin" "$work/bin"
start_installed "$work/bin/quillotron" --verbose
grep -q "Attempting to load VST: $root/usr/lib/vst/Quillotron.so" "$work/app.log" ||
    fail "the installed application did not load the installed instrument: $(cat "$work/app.log")"
quit_with_sigterm

echo "installed application: 1 passed, 0 failed"
