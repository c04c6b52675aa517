// The JACK device's message-thread side: ports, opening and closing, connections, and the
// server's departure. What runs on JACK's process thread is in JackAudioDeviceProcess.cpp.

#include "JackAudioDevice.h"
#include "JackAudioDeviceType.h"

#include <jack/midiport.h>

#include <thread>

namespace quillotron
{
namespace
{
juce::String shortName (const juce::String& fullName)
{
    return fullName.fromFirstOccurrenceOf (":", false, false);
}

juce::StringArray portsOfClient (const JackClient& client, const juce::String& clientName, unsigned long flags)
{
    juce::StringArray result;

    if (clientName.isNotEmpty())
        for (const auto& port : client.getPorts (JACK_DEFAULT_AUDIO_TYPE, flags))
            if (port.upToFirstOccurrenceOf (":", false, false) == clientName)
                result.add (port);

    return result;
}

juce::String describeBits (const juce::BigInteger& bits)
{
    return bits.toString (2);
}
} // namespace

JackAudioDevice::JackAudioDevice (JackAudioDeviceType& owner, std::shared_ptr<JackClient> sharedClient,
                                  const juce::String& outputClient, const juce::String& inputClient)
    : juce::AudioIODevice (outputClient.isNotEmpty() ? outputClient : inputClient, JackAudioDeviceType::typeName),
      outputClientName (outputClient),
      inputClientName (inputClient),
      type (owner),
      client (std::move (sharedClient))
{
    // Our outputs feed the other client's inputs, and its outputs feed our inputs.
    outputTargets = portsOfClient (*client, outputClientName, JackPortIsInput);
    inputSources = portsOfClient (*client, inputClientName, JackPortIsOutput);

    for (const auto& port : outputTargets)
        outputChannelNames.add (shortName (port));

    for (const auto& port : inputSources)
        inputChannelNames.add (shortName (port));

    inputPointers.reserve (inputChannelNames.size());
    outputPointers.reserve (outputChannelNames.size());
    client->setServerGoneListener (this);
}

JackAudioDevice::~JackAudioDevice()
{
    close();
    client->setServerGoneListener (nullptr);

    if (client->isAlive())
    {
        for (auto* port : getOurPorts())
            jack_port_unregister (client->get(), port);
    }
}

juce::Array<double> JackAudioDevice::getAvailableSampleRates()
{
    return { getCurrentSampleRate() };
}

juce::Array<int> JackAudioDevice::getAvailableBufferSizes()
{
    return { getCurrentBufferSizeSamples() };
}

int JackAudioDevice::getCurrentBufferSizeSamples()
{
    return client->isAlive() ? static_cast<int> (jack_get_buffer_size (client->get())) : 0;
}

double JackAudioDevice::getCurrentSampleRate()
{
    return client->isAlive() ? static_cast<double> (jack_get_sample_rate (client->get())) : 0.0;
}

//==============================================================================
jack_port_t* JackAudioDevice::registerPort (const juce::String& portName, const char* portType, unsigned long flags)
{
    auto* port = jack_port_register (client->get(), portName.toRawUTF8(), portType, flags, 0);

    if (port == nullptr)
        lastError = "Cannot register the JACK port " + portName;

    return port;
}

juce::Array<jack_port_t*> JackAudioDevice::getOurPorts() const
{
    juce::Array<jack_port_t*> ports;

    for (auto* p : outputPorts)
        ports.add (p);

    for (auto* p : inputPorts)
        ports.add (p);

    ports.add (midiInPort);
    ports.add (midiOutPort);
    ports.removeAllInstancesOf (nullptr);
    return ports;
}

juce::String JackAudioDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double, int)
{
    JUCE_ASSERT_MESSAGE_THREAD

    close();
    lastError.clear();

    if (! client->isAlive())
        return lastError = "The JACK server has gone away";

    activeOutputs = outputChannels;
    activeOutputs.setRange (outputChannelNames.size(), juce::jmax (0, activeOutputs.getHighestBit() + 1 - outputChannelNames.size()), false);
    activeInputs = inputChannels;
    activeInputs.setRange (inputChannelNames.size(), juce::jmax (0, activeInputs.getHighestBit() + 1 - inputChannelNames.size()), false);

    // Ports stay registered until the device goes, so that a reopen keeps their connections.
    // Every channel of the chosen client has its port; inputs only once some are asked for.
    while (static_cast<int> (outputPorts.size()) < outputChannelNames.size())
    {
        auto* port = registerPort ("out_" + juce::String (outputPorts.size() + 1), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);

        if (port == nullptr)
            return lastError;

        outputPorts.push_back (port);
    }

    while (! activeInputs.isZero() && static_cast<int> (inputPorts.size()) < inputChannelNames.size())
    {
        auto* port = registerPort ("in_" + juce::String (inputPorts.size() + 1), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);

        if (port == nullptr)
            return lastError;

        inputPorts.push_back (port);
    }

    if (midiInPort == nullptr && (midiInPort = registerPort (midiInPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) == nullptr)
        return lastError;

    if (type.midiOutputWanted && midiOutPort == nullptr
        && (midiOutPort = registerPort (midiOutPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput)) == nullptr)
        return lastError;

    inputPointers.resize (static_cast<size_t> (activeInputs.countNumberOfSetBits()));
    outputPointers.resize (static_cast<size_t> (activeOutputs.countNumberOfSetBits()));
    xruns = 0;
    droppedMidiEvents = 0;

    auto* c = client->get();
    jack_set_process_callback (c, processCallback, this);
    jack_set_latency_callback (c, latencyCallback, this);
    jack_set_port_connect_callback (c, portConnectCallback, this);
    jack_set_port_registration_callback (c, portRegistrationCallback, this);
    jack_set_xrun_callback (c, xrunCallback, this);

    if (jack_activate (c) != 0)
        return lastError = "Cannot activate the JACK client";

    opened = true;
    type.openDevice = this;

    // A first start, or another device chosen in the settings, connects the chosen channels as the
    // musician expects; the musician's own connections come back on top.
    auto& record = type.connections;
    const auto choice = describeChoice();

    if (record.isEmpty() || record.getDeviceChoice() != choice)
    {
        const auto firstStart = record.isEmpty();
        record.forgetAudioConnections();
        connectDefaultPorts (firstStart);
    }

    connectionsSeen.clear();
    restoreRecordedConnections();
    recordConnections();
    return lastError;
}

void JackAudioDevice::close()
{
    JUCE_ASSERT_MESSAGE_THREAD

    stop();

    if (! opened)
        return;

    // Deactivating drops every connection of ours; none of that is the musician's doing.
    opened = false;
    stopTimer();
    cancelPendingUpdate();

    if (client->isAlive())
    {
        auto* c = client->get();
        jack_deactivate (c);

        // The client outlives us in the type: nothing it reports may reach this device any more.
        jack_set_process_callback (c, processCallback, nullptr);
        jack_set_latency_callback (c, latencyCallback, nullptr);
        jack_set_port_connect_callback (c, portConnectCallback, nullptr);
        jack_set_port_registration_callback (c, portRegistrationCallback, nullptr);
        jack_set_xrun_callback (c, xrunCallback, nullptr);
    }

    if (type.openDevice == this)
        type.openDevice = nullptr;
}

void JackAudioDevice::start (juce::AudioIODeviceCallback* newCallback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! opened || newCallback == nullptr || newCallback == callback.load())
        return;

    newCallback->audioDeviceAboutToStart (this);
    replaceCallback (newCallback);
}

void JackAudioDevice::stop()
{
    replaceCallback (nullptr);
}

void JackAudioDevice::replaceCallback (juce::AudioIODeviceCallback* newCallback)
{
    auto* previous = callback.exchange (newCallback);

    // Once this returns the process thread no longer uses the previous callback: it raises the
    // flag before it reads the pointer.
    while (insideCallback.load())
        std::this_thread::yield();

    if (previous != nullptr && previous != newCallback)
        previous->audioDeviceStopped();
}

//==============================================================================
int JackAudioDevice::getOutputLatencyInSamples()
{
    jack_latency_range_t range { 0, 0 };

    if (client->isAlive() && ! outputPorts.empty())
        jack_port_get_latency_range (outputPorts.front(), JackPlaybackLatency, &range);

    return static_cast<int> (range.max);
}

int JackAudioDevice::getInputLatencyInSamples()
{
    jack_latency_range_t range { 0, 0 };

    if (client->isAlive() && midiInPort != nullptr)
        jack_port_get_latency_range (midiInPort, JackCaptureLatency, &range);

    return static_cast<int> (range.max);
}

void JackAudioDevice::latencyChanged()
{
    if (opened && client->isAlive())
        jack_recompute_total_latencies (client->get());
}

//==============================================================================
juce::String JackAudioDevice::describeChoice() const
{
    return outputClientName + " <- " + describeBits (activeOutputs) + " | " + inputClientName + " -> " + describeBits (activeInputs);
}

bool JackAudioDevice::connect (const juce::String& source, const juce::String& destination)
{
    const auto result = jack_connect (client->get(), source.toRawUTF8(), destination.toRawUTF8());
    return result == 0 || result == EEXIST;
}

void JackAudioDevice::connectDefaultPorts (bool includeMidi)
{
    const auto ourName = client->getName() + ":";

    for (int i = 0; i < outputTargets.size() && i < static_cast<int> (outputPorts.size()); ++i)
        if (activeOutputs[i])
            connect (ourName + "out_" + juce::String (i + 1), outputTargets[i]);

    for (int i = 0; i < inputSources.size() && i < static_cast<int> (inputPorts.size()); ++i)
        if (activeInputs[i])
            connect (inputSources[i], ourName + "in_" + juce::String (i + 1));

    // Every keyboard JACK knows of plays the instrument.
    if (includeMidi)
        for (const auto& port : client->getPorts (JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput | JackPortIsPhysical))
            connect (port, ourName + midiInPortName);
}

bool JackAudioDevice::hasPort (const juce::String& fullName) const
{
    return jack_port_by_name (client->get(), fullName.toRawUTF8()) != nullptr;
}

bool JackAudioDevice::hasOurPort (const juce::String& shortName) const
{
    return hasPort (client->getName() + ":" + shortName);
}

void JackAudioDevice::restoreRecordedConnections()
{
    const auto ourName = client->getName() + ":";
    const auto ours = [this] (const juce::String& port) { return hasOurPort (port); };
    const auto others = [this] (const juce::String& port) { return hasPort (port); };
    juce::StringArray made;

    for (const auto& connection : type.connections.getConnectionsToRestore (ours, others))
    {
        const auto ourPort = ourName + connection.ourPort;
        auto* port = jack_port_by_name (client->get(), ourPort.toRawUTF8());
        const auto isOutput = (jack_port_flags (port) & JackPortIsOutput) != 0;
        const auto& source = isOutput ? ourPort : connection.otherPort;
        const auto& destination = isOutput ? connection.otherPort : ourPort;

        if (jack_port_connected_to (port, connection.otherPort.toRawUTF8()) != 0)
            continue;

        if (connect (source, destination))
            made.add (source + ">" + destination);
    }

    if (! made.isEmpty() && type.onConnectionsRestored != nullptr)
        type.onConnectionsRestored (made);
}

void JackAudioDevice::recordConnections()
{
    if (! opened || ! client->isAlive())
        return;

    juce::Array<JackConnectionRecord::Connection> current;

    for (auto* port : getOurPorts())
    {
        if (auto** connections = jack_port_get_all_connections (client->get(), port))
        {
            for (auto** other = connections; *other != nullptr; ++other)
                current.add ({ shortName (juce::String::fromUTF8 (jack_port_name (port))), juce::String::fromUTF8 (*other) });

            jack_free (connections);
        }
    }

    auto& record = type.connections;
    const auto before = record;
    record.update (
        describeChoice(), current, connectionsSeen,
        [this] (const juce::String& port) { return hasOurPort (port); },
        [this] (const juce::String& port) { return hasPort (port); });
    connectionsSeen = std::move (current);

    if (! (record == before) && type.onConnectionsChanged != nullptr)
        type.onConnectionsChanged();
}

//==============================================================================
// JACK's notification thread: note what happened and let the message thread deal with it.
void JackAudioDevice::portConnectCallback (jack_port_id_t, jack_port_id_t, int, void* self)
{
    if (self == nullptr)
        return;

    auto& device = *static_cast<JackAudioDevice*> (self);
    device.connectionsChanged = true;
    device.triggerAsyncUpdate();
}

void JackAudioDevice::portRegistrationCallback (jack_port_id_t, int registered, void* self)
{
    if (self == nullptr)
        return;

    auto& device = *static_cast<JackAudioDevice*> (self);

    if (registered != 0)
        device.portsAppeared = true;

    device.connectionsChanged = true;
    device.triggerAsyncUpdate();
}

int JackAudioDevice::xrunCallback (void* self)
{
    if (self != nullptr)
        ++static_cast<JackAudioDevice*> (self)->xruns;

    return 0;
}

void JackAudioDevice::jackServerGone() noexcept
{
    serverGone = true;
    triggerAsyncUpdate();
}

void JackAudioDevice::latencyCallback (jack_latency_callback_mode_t mode, void* self)
{
    if (self == nullptr)
        return;

    auto& device = *static_cast<JackAudioDevice*> (self);
    const auto added = static_cast<jack_nframes_t> (device.type.getProcessingLatency());

    std::vector<jack_port_t*> ins (device.inputPorts.begin(), device.inputPorts.end());
    std::vector<jack_port_t*> outs (device.outputPorts.begin(), device.outputPorts.end());

    if (device.midiInPort != nullptr)
        ins.push_back (device.midiInPort);

    if (device.midiOutPort != nullptr)
        outs.push_back (device.midiOutPort);

    // Whatever enters our inputs leaves our outputs `added` frames later: capture latency flows
    // from inputs to outputs, playback latency from outputs back to inputs.
    const auto& from = mode == JackCaptureLatency ? ins : outs;
    const auto& to = mode == JackCaptureLatency ? outs : ins;

    jack_latency_range_t range { 0, 0 };
    bool first = true;

    // An unconnected port has no latency to pass on; only connected ones count.
    for (auto* port : from)
    {
        if (jack_port_connected (port) == 0)
            continue;

        jack_latency_range_t r;
        jack_port_get_latency_range (port, mode, &r);
        range.min = first ? r.min : juce::jmin (range.min, r.min);
        range.max = first ? r.max : juce::jmax (range.max, r.max);
        first = false;
    }

    range.min += added;
    range.max += added;

    for (auto* port : to)
        jack_port_set_latency_range (port, mode, &range);
}

//==============================================================================
void JackAudioDevice::handleAsyncUpdate()
{
    if (serverGone.load())
    {
        if (! lossReported.exchange (true))
        {
            // Nothing more comes from this client: the process thread has stopped with the server.
            opened = false;
            stopTimer();

            if (type.openDevice == this)
                type.openDevice = nullptr;

            if (type.onDeviceLost != nullptr)
                type.onDeviceLost();
        }

        return;
    }

    if (! opened)
        return;

    if (portsAppeared.exchange (false))
        restoreRecordedConnections();

    // A client that quits is disconnected before its ports go; waiting a little lets the record
    // see the ports gone, so that their connections stay in it for the client's return.
    if (connectionsChanged.exchange (false))
        startTimer (recordDelayMs);
}

void JackAudioDevice::timerCallback()
{
    stopTimer();
    recordConnections();
}
} // namespace quillotron
