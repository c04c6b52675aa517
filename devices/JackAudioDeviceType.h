// The "JACK" device type: lists the JACK clients that have audio ports, and opens our own device
// on the one connection to the server that the scans use.
#pragma once

#include "JackClient.h"
#include "JackConnectionRecord.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

namespace quillotron
{
class JackAudioDevice;

class JackAudioDeviceType final : public juce::AudioIODeviceType
{
public:
    static constexpr const char* typeName = "JACK";
    static constexpr const char* defaultClientName = "Quillotron";

    /** The name our client asks of the server (the server makes it unique): the instance's, set
        once at the start, before any connection; defaultClientName until then. */
    static void setClientName (const juce::String& name);
    static const juce::String& getClientName();

    JackAudioDeviceType();
    ~JackAudioDeviceType() override;

    //==============================================================================
    /** Asks the server for its clients, connecting first if there is no live connection. */
    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    /** The client that owns the machine's physical ports, when there is one. */
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    //==============================================================================
    // What the application tells the devices of this type; message thread.
    /** Whether devices opened from now on have a MIDI output port (the instrument produces MIDI). */
    bool midiOutputWanted = false;

    /** Told when the open device's server has gone away; the device then reports itself closed. */
    std::function<void()> onDeviceLost;

    /** Whether our devices make connections at all: the first start's, and the record's. Under a
        session manager its patch manager makes them instead. Set once, before any device opens. */
    static inline bool makesConnections = true;

    /** Under a session manager (makesConnections false): the next device opened makes the first
        start's connections, once, and leaves them to the patch manager from then on. A new
        session's first open sets it, so that a client just added plays at once; the patch manager
        has nothing of ours to restore yet. Message thread. */
    static inline bool makesFirstStartConnectionsOnce = false;

    /** The musician's connections, which an opening device restores and then keeps up to date. */
    JackConnectionRecord connections;
    /** Told whenever the device has changed the record. */
    std::function<void()> onConnectionsChanged;
    /** Told after the device has made recorded connections: "source>destination" for each. */
    std::function<void (const juce::StringArray&)> onConnectionsRestored;
    /** Told when JACK refused recorded connections, which are tried again: the same form. */
    std::function<void (const juce::StringArray&)> onConnectionsRefused;

    /** Told when the server starts or stops running without waiting for the clock (an export):
        true while it does. */
    std::function<void (bool freewheeling)> onFreewheelChanged;

    /** The latency the instrument adds, reported to JACK on our ports. */
    void setProcessingLatency (int samples);
    int getProcessingLatency() const noexcept { return processingLatency.load(); }

    /** The device this type has open, or null. */
    JackAudioDevice* getOpenDevice() const noexcept { return openDevice; }

private:
    friend class JackAudioDevice;

    std::shared_ptr<JackClient> client; // shared with the device it creates
    juce::StringArray inputNames, outputNames;
    int defaultInput = 0, defaultOutput = 0;
    std::atomic<int> processingLatency { 0 };
    JackAudioDevice* openDevice = nullptr; // set and cleared by the device itself

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackAudioDeviceType)
};
} // namespace quillotron
