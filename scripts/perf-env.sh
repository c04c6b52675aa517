# Shared by scripts/soak-jack and scripts/startup-footprint: a private X display and a private JACK
# dummy server (64 frames, 48 kHz) for one measurement, torn down on exit.
# shellcheck shell=bash

QUILLOTRON_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLOTRON_BUILD_DIR:-$QUILLOTRON_ROOT/build}"
case "$build" in /*) ;; *) build="$QUILLOTRON_ROOT/$build" ;; esac
app="$build/bin/Quillotron"
instrument="$build/vst/Quillotron.so"
timer="$build/bench/quillotron-callback-timer.so"
null_client="$build/bin/quillotron_null_jack_client"
load_alone="$build/bin/quillotron_plugin_load_alone"
source "$QUILLOTRON_ROOT/tests/e2e/session.sh"

for f in "$app" "$instrument" "$timer" "$null_client" "$load_alone"; do
    [ -e "$f" ] || { echo "missing $f: build first (ninja -C $build)" >&2; exit 1; }
done

work="$(mktemp -d)"
perf_pids=()

perf_cleanup() {
    local pid
    for pid in "${perf_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap perf_cleanup EXIT

# Starts Xvfb on a free display unless PERF_USE_DISPLAY=1 and DISPLAY is set.
perf_start_x() {
    if [ "${PERF_USE_DISPLAY:-0}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
        return 0
    fi
    exec 5>"$work/display"
    Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    perf_pids+=($!)
    local i
    for i in $(seq 1 100); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    export DISPLAY=":$(head -n 1 "$work/display")"
}

# Starts a JACK dummy server of our own, at 48 kHz and 64 frames (or PERF_PERIOD).
perf_start_jack() {
    export JACK_DEFAULT_SERVER="quillotron-perf"
    jackd --no-realtime -d dummy -r 48000 -p "${PERF_PERIOD:-64}" >"$work/jackd.log" 2>&1 &
    perf_pids+=($!)
    local i
    for i in $(seq 1 100); do
        jack_lsp >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "the JACK server did not start: $(cat "$work/jackd.log")" >&2
    exit 1
}

# perf_launch_app <timer output file>: starts the application with the callback timer preloaded;
# sets app_pid and app_start (wall-clock seconds just before the start).
perf_launch_app() {
    mkdir -p "$work/config"
    app_start="$(date +%s.%N)"
    XDG_CONFIG_HOME="$work/config" QUILLOTRON_PLUGIN_PATH="$instrument" \
        LD_PRELOAD="$timer" QUILLOTRON_TIMER_OUT="$1" QUILLOTRON_TIMER_RATE=48000 \
        "$app" >"$work/app.log" 2>&1 &
    app_pid=$!
}

# The application's main window, once the X server shows it (the application runs without its
# test channel here, which would add work of its own to what is measured).
perf_main_window() { xdotool search --onlyvisible --name '^Quillotron$' 2>/dev/null | head -n 1; }

# Waits until the application has its JACK outputs and its window.
perf_wait_for_app() {
    local i
    for i in $(seq 1 300); do
        jack_lsp 2>/dev/null | grep -q '^Quillotron:out_2$' && \
            [ -n "$(perf_main_window)" ] && return 0
        kill -0 "$app_pid" 2>/dev/null || { echo "the application exited: $(cat "$work/app.log")" >&2; exit 1; }
        sleep 0.05
    done
    echo "no JACK ports or no window after 15 s" >&2
    exit 1
}

# Quits the application as the system does and waits for it (the timer writes its figures then).
perf_quit_app() {
    kill -TERM "$app_pid"
    local i
    for i in $(seq 1 200); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.05
    done
    wait "$app_pid" || true
}
