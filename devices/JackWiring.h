// How the application sets up its JACK device type before a device opens: the instrument's MIDI
// output and latency, the connection record kept in the settings, freewheeling and a lost server.
// Message thread.
#pragma once

#include "DeviceManager.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace quillotron
{
struct JackWiring
{
    /** Whether the device offers a MIDI output port for what the instrument sends. */
    bool midiOutputWanted = false;
    /** The instrument's latency, which the device adds to its ports' reported latency. */
    int processingLatency = 0;
    /** Where the record of the musician's connections is read from and kept; null keeps none.
        Borrowed: it must outlive the device manager. */
    juce::PropertySet* settings = nullptr;
    /** The server renders without the clock (true) or with it again. */
    std::function<void (bool freewheeling)> onFreewheelChanged;
    /** The server has gone; the device has already stopped calling back. */
    std::function<void()> onDeviceLost;

    /** Creates the device manager's types, and scans, on the one connection to JACK that the
        device will use; then sets up the JACK type as above, if the manager offers one. Tells the
        test channel "jack-connections-recorded", "-restored" and "-refused". */
    void applyTo (DeviceManager& deviceManager) const;
};
} // namespace quillotron
