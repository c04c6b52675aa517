// Setting up the JACK device type for the instrument and the musician's stored connections.

#include "JackWiring.h"
#include "JackAudioDeviceType.h"
#include "StoredKeys.h"
#include "StoredSettingValues.h"
#include "TestEvents.h"

namespace quillotron
{
void JackWiring::applyTo (DeviceManager& deviceManager) const
{
    // Called for its effect, not its result: the types have to exist before the JACK one can be
    // looked up.
    deviceManager.getAvailableDeviceTypes();

    auto* jack = deviceManager.getJackDeviceType();

    if (jack == nullptr)
        return;

    jack->midiOutputWanted = midiOutputWanted;
    jack->setProcessingLatency (processingLatency);

    // Without settings the type's record is left as it is and no callback is set to store its
    // changes.
    if (auto* store = settings)
    {
        jack->connections = JackConnectionRecord::fromXml (readStoredXml (*store, storedKeys::jackConnections).get());

        // Captures the two pointers rather than `this`, so the JackWiring itself may be gone when
        // the record changes. The whole record is written each time, replacing the stored one.
        jack->onConnectionsChanged = [store, jack] {
            store->setValue (storedKeys::jackConnections, jack->connections.toXml().get());
            TestEvents::send ("jack-connections-recorded");
        };
    }

    jack->onConnectionsRestored = [] (const juce::StringArray& made) {
        TestEvents::send ("jack-connections-restored", [&] { return TestEvents::field ("made", made.joinIntoString (" ")); });
    };

    jack->onConnectionsRefused = [] (const juce::StringArray& refused) {
        TestEvents::send ("jack-connections-refused", [&] { return TestEvents::field ("refused", refused.joinIntoString (" ")); });
    };

    // An export from a recording program runs the server faster than the clock.
    jack->onFreewheelChanged = [callback = onFreewheelChanged] (bool freewheeling) {
        // Logged whether or not the application listens. The callback is tested below because
        // calling an empty std::function throws.
        juce::Logger::writeToLog (freewheeling ? "The JACK server renders without the clock (freewheel)" : "The JACK server runs with the clock again");

        if (callback)
            callback (freewheeling);
    };

    // Copied as it is, so it may be empty when the application set none.
    jack->onDeviceLost = onDeviceLost;
}
} // namespace quillotron
