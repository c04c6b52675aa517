# A headless PipeWire for hermetic.sh --pipewire: a session bus, PipeWire, WirePlumber and a null
# sink whose playback ports stand in for a sound card's, as a desktop without JACK has them, under
# a runtime folder of the script's own. JACK programs reach it through PipeWire's libjack.
# Needs scratch (hermetic.sh's folder) and until_deadline (deadline.sh).
# shellcheck shell=bash

bus_pid="" pipewire_pid="" wireplumber_pid=""

# Where pw-jack points the loader: PipeWire's libjack in place of JACK 2's, for every JACK program
# the script starts, the application included. ld.so expands $LIB to the system's library folder.
# shellcheck disable=SC2016
pipewire_jack_library_path='/usr/${LIB}/pipewire-0.3/jack'

# The session bus and the environment that every PipeWire program and client shares; once per run.
start_pipewire_bus() {
    export XDG_RUNTIME_DIR="$scratch/pipewire"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    # The servers keep what they remember (WirePlumber's default nodes) here, across a restart.
    export XDG_STATE_HOME="$scratch/pipewire-state"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
    export LD_LIBRARY_PATH="$pipewire_jack_library_path${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

    # The bus writes its address once it takes connections.
    exec 3>"$scratch/bus-address"
    dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile --print-address=3 >"$scratch/dbus.log" 2>&1 &
    bus_pid=$!
    exec 3>&-
    bus_up() { [ -s "$scratch/bus-address" ]; }
    until_deadline bus_up || { echo "the session bus did not start: $(cat "$scratch/dbus.log")"; return 1; }
}

# The graph is ready when a JACK client sees the sink's playback ports and WirePlumber has made the
# sink the default one, which it does once it manages the graph.
pipewire_ready() {
    timeout 5 jack_lsp | grep -qx 'nullsink:playback_FL' &&
        timeout 5 pw-metadata -n default 0 default.audio.sink | grep -q '"name":"nullsink"'
}

# Starts PipeWire, WirePlumber and the null sink and waits until the graph is ready; sets
# pipewire_pid and wireplumber_pid. Messages go to standard output; false if something did not start.
start_pipewire() {
    pipewire >>"$scratch/pipewire.log" 2>&1 &
    pipewire_pid=$!
    until_deadline timeout 5 pw-cli info 0 || { echo "PipeWire did not start: $(tail -5 "$scratch/pipewire.log")"; return 1; }

    wireplumber >>"$scratch/wireplumber.log" 2>&1 &
    wireplumber_pid=$!

    # The sink outlives pw-cli (object.linger) and goes with the server.
    timeout 5 pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=nullsink
        media.class=Audio/Sink object.linger=true audio.position=[FL FR] }' >>"$scratch/pipewire.log" 2>&1 ||
        { echo "the null sink could not be made: $(tail -5 "$scratch/pipewire.log")"; return 1; }

    until_deadline pipewire_ready ||
        { echo "the PipeWire graph did not become ready: $(tail -5 "$scratch/pipewire.log") $(tail -5 "$scratch/wireplumber.log")"; return 1; }
}

# Kills PipeWire as a crash would, and WirePlumber with it, and waits for both.
kill_pipewire() {
    kill -KILL "$pipewire_pid" 2>/dev/null
    wait "$pipewire_pid" 2>/dev/null
    kill "$wireplumber_pid" 2>/dev/null
    wait "$wireplumber_pid" 2>/dev/null
    pipewire_pid="" wireplumber_pid=""
}

stop_pipewire() {
    local p
    for p in $wireplumber_pid $pipewire_pid $bus_pid; do kill "$p" 2>/dev/null; done
    for p in $wireplumber_pid $pipewire_pid $bus_pid; do wait "$p" 2>/dev/null; done
}
