// The JACK device's message-thread side: ports, opening and closing, connections, and the
// server's departure. What runs on JACK's process thread is in JackAudioDeviceProcess.cpp.

#include "JackAudioDevice.h"
#include "JackAudioDeviceType.h"
#include "TestEvents.h"

#include <jack/midiport.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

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

bool namesMidiThrough (const juce::String& name)
{
    return name.containsIgnoreCase ("Midi Through") || name.containsIgnoreCase ("Midi-Through");
}
} // namespace

juce::StringArray JackAudioDevice::aliasesOf (const juce::String& fullName) const
{
    juce::StringArray result;
    auto* port = jack_port_by_name (client->get(), fullName.toRawUTF8());

    if (port == nullptr)
        return result;

    const auto size = static_cast<size_t> (jack_port_name_size());
    std::vector<char> first (size), second (size);
    char* aliases[2] = { first.data(), second.data() };
    const auto count = jack_port_get_aliases (port, aliases);

    for (int i = 0; i < juce::jmin (count, 2); ++i)
        result.add (juce::String::fromUTF8 (aliases[i]));

    return result;
}

bool JackAudioDevice::isMidiThrough (const juce::String& fullName) const
{
    if (namesMidiThrough (fullName))
        return true;

    // JACK 2 names ALSA's ports system:midi_capture_N and keeps their ALSA names as aliases.
    for (const auto& alias : aliasesOf (fullName))
        if (namesMidiThrough (alias))
            return true;

    return false;
}

juce::String JackAudioDevice::keyboardOf (const juce::String& fullName) const
{
    // A keyboard is a physical MIDI output: JACK's own ALSA MIDI ports, a2jmidid's, PipeWire's
    // MIDI bridge's.
    auto* port = jack_port_by_name (client->get(), fullName.toRawUTF8());

    if (port == nullptr || jack_port_is_mine (client->get(), port) != 0)
        return {};

    const auto flags = jack_port_flags (port);
    const auto* portType = jack_port_type (port);

    if ((flags & JackPortIsOutput) == 0 || (flags & JackPortIsPhysical) == 0 || portType == nullptr
        || std::strcmp (portType, JACK_DEFAULT_MIDI_TYPE) != 0 || isMidiThrough (fullName))
        return {};

    return JackConnectionRecord::keyboardOfPort (fullName, aliasesOf (fullName));
}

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
    if (! client->isAlive())
        return 0;

    const auto period = serverPeriod.load();
    return static_cast<int> (period > 0 ? period : jack_get_buffer_size (client->get()));
}

double JackAudioDevice::getCurrentSampleRate()
{
    if (! client->isAlive())
        return 0.0;

    const auto rate = serverRate.load();
    return static_cast<double> (rate > 0 ? rate : jack_get_sample_rate (client->get()));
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
    pieceInputPointers.resize (inputPointers.size());
    pieceOutputPointers.resize (outputPointers.size());
    xruns = 0;
    droppedMidiEvents = 0;

    auto* c = client->get();
    serverRate = jack_get_sample_rate (c);
    serverPeriod = jack_get_buffer_size (c);
    freewheeling = false;
    // Nothing writes notices while the device is closed.
    portNoticeFifo.reset();
    portNoticesLost = false;
    client->getCallbackTarget().set (*this);
    setCallbacks();

    if (jack_activate (c) != 0)
        return lastError = "Cannot activate the JACK client";

    opened = true;
    type.openDevice = this;
    keyboardsSeen.clear();
    portsToConnect.clear();
    inactivePorts.clear();

    // Under a session manager its patch manager restores the session's connections, keyboards'
    // included; a keyboard that appears later is connected as anywhere.
    if (! JackAudioDeviceType::makesConnections)
    {
        // A new session's first open: the speakers and the keyboards there, as a first start.
        if (std::exchange (JackAudioDeviceType::makesFirstStartConnectionsOnce, false))
        {
            connectDefaultPorts();
            restoreRecordedConnections();
            return lastError;
        }

        for (const auto& port : client->getPorts (JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput | JackPortIsPhysical))
            keyboardsSeen.add (port);

        return lastError;
    }

    // A first start, or another device chosen in the settings, connects the chosen channels as the
    // musician expects; the musician's own connections come back on top.
    auto& record = type.connections;
    const auto choice = describeChoice();

    // Each device choice keeps its own audio connections: a start on a stand-in device (the
    // musician's interface missing) leaves the interface's for its return.
    const auto switched = record.isEmpty() || record.getDeviceChoice() != choice;

    if (switched && ! record.switchToChoice (choice))
        connectDefaultPorts();

    connectionsSeen.clear();
    restoreRecordedConnections (true);
    recordConnections (switched);
    return lastError;
}

void JackAudioDevice::close()
{
    JUCE_ASSERT_MESSAGE_THREAD

    stop();

    if (opened)
    {
        // Deactivating drops every connection of ours; none of that is the musician's doing.
        opened = false;
        stopTimer();
        cancelPendingUpdate();

        if (client->isAlive())
            jack_deactivate (client->get());

        if (type.openDevice == this)
            type.openDevice = nullptr;
    }

    // The client outlives us in the type, and JACK keeps what it was handed: after a server's loss
    // nothing can unset the callbacks, and on a closed client a notification may be under way.
    // From here on, none of them reaches this device.
    client->getCallbackTarget().clear (*this);
}

void JackAudioDevice::setCallbacks()
{
    // JACK takes callbacks only while the client is inactive. They are handed the client's
    // target, never this device, which may go while JACK still holds what it was given.
    auto* c = client->get();
    auto* self = &client->getCallbackTarget();
    jack_set_process_callback (c, processCallback, self);
    jack_set_latency_callback (c, latencyCallback, self);
    jack_set_port_connect_callback (c, portConnectCallback, self);
    jack_set_port_registration_callback (c, portRegistrationCallback, self);
    jack_set_xrun_callback (c, xrunCallback, self);
    jack_set_sample_rate_callback (c, sampleRateCallback, self);
    jack_set_buffer_size_callback (c, bufferSizeCallback, self);
    jack_set_freewheel_callback (c, freewheelCallback, self);
    jack_set_client_registration_callback (c, clientRegistrationCallback, self);
    jack_set_graph_order_callback (c, graphOrderCallback, self);
}

void JackAudioDevice::start (juce::AudioIODeviceCallback* newCallback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! opened || newCallback == nullptr || newCallback == callback.load())
        return;

    startCallback (newCallback);
}

void JackAudioDevice::startCallback (juce::AudioIODeviceCallback* newCallback)
{
    const auto rate = serverRate.load();
    const auto period = serverPeriod.load();

    // Our callback is JUCE's device manager, which sizes a scratch buffer to the longest block it
    // has been given, on the thread that gives it. A block longer than any before is given to it
    // once here, silent, before its callbacks start (not started, they play nothing), so that the
    // buffer grows on this thread and never on JACK's.
    if (static_cast<int> (period) > primedPeriod)
    {
        juce::AudioBuffer<float> ins (juce::jmax (1, static_cast<int> (inputPointers.size())), static_cast<int> (period));
        juce::AudioBuffer<float> outs (juce::jmax (1, static_cast<int> (outputPointers.size())), static_cast<int> (period));
        ins.clear();
        outs.clear();
        newCallback->audioDeviceIOCallbackWithContext (ins.getArrayOfReadPointers(), static_cast<int> (inputPointers.size()),
                                                       outs.getArrayOfWritePointers(), static_cast<int> (outputPointers.size()),
                                                       static_cast<int> (period), {});
        primedPeriod = static_cast<int> (period);
    }

    preparedRate = rate;
    preparedPeriod = period;
    newCallback->audioDeviceAboutToStart (this);
    replaceCallback (newCallback);
}

void JackAudioDevice::followServerFigures()
{
    const auto rate = serverRate.load();
    const auto period = serverPeriod.load();

    if (rate != preparedRate.load() || period != preparedPeriod.load())
        juce::Logger::writeToLog ("The JACK server runs at " + juce::String (rate) + " Hz, " + juce::String (period) + " frames a period");

    // Another rate: the callback is prepared again, and plays silence until it is. Another period
    // needs no new start, which would cost the instrument its sounding notes (JUCE releases and
    // prepares it again, and many instruments end their voices then) and its MIDI buffers (JUCE's
    // VST 2 host frees them, to grow them again on the audio thread): a longer period is handed
    // over in pieces as long as the one the callback was started with.
    if (auto* running = callback.load(); running != nullptr && rate != preparedRate.load())
    {
        replaceCallback (nullptr);
        startCallback (running);
        return;
    }

    type.callDeviceChangeListeners();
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
    int result = 0;

    {
        // PipeWire's libjack (0.3.65) aborts when a latency callback sets a port's latency while
        // a jack_connect from another thread waits for the server (seen about once in twenty
        // starts): the callback leaves its work to this thread, for after the connection.
        const std::lock_guard<std::mutex> connecting (connectLock);
        result = jack_connect (client->get(), source.toRawUTF8(), destination.toRawUTF8());
    }

    // What the callback left undone, done here once no connection is under way.
    if (latencyDeferred.exchange (false))
    {
        const std::lock_guard<std::mutex> notConnecting (connectLock);
        setLatencies (JackCaptureLatency);
        setLatencies (JackPlaybackLatency);
    }

    return result == 0 || result == EEXIST;
}

void JackAudioDevice::connectDefaultPorts()
{
    const auto ourName = client->getName() + ":";

    for (int i = 0; i < outputTargets.size() && i < static_cast<int> (outputPorts.size()); ++i)
        if (activeOutputs[i])
            connect (ourName + "out_" + juce::String (i + 1), outputTargets[i]);

    for (int i = 0; i < inputSources.size() && i < static_cast<int> (inputPorts.size()); ++i)
        if (activeInputs[i])
            connect (inputSources[i], ourName + "in_" + juce::String (i + 1));
}

bool JackAudioDevice::connectKeyboards()
{
    // Each keyboard plays the instrument as it appears, at the start or later, unless the musician
    // disconnected it. Only once at each appearance: one the musician disconnects while it stays is
    // left so even before the record has taken it in.
    // JACK 2 disconnects the physical ports while it freewheels, and connects them again after.
    if (freewheeling.load())
        return true;

    const auto ourPort = client->getName() + ":" + midiInPortName;
    const auto present = client->getPorts (JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput | JackPortIsPhysical);
    auto failed = false;

    keyboardsSeen.strings.removeIf ([&present] (const juce::String& port) { return ! present.contains (port); });

    for (const auto& port : present)
    {
        // Connected when its client is active again, as a keyboard that appears.
        if (keyboardsSeen.contains (port) || inactivePorts.contains (port))
            continue;

        // Connected already: by the record, by the musician, or before a port elsewhere went.
        if (jack_port_connected_to (midiInPort, port.toRawUTF8()) != 0)
        {
            keyboardsSeen.add (port);
            continue;
        }

        const auto keyboard = keyboardOf (port);

        if (keyboard.isEmpty())
        {
            keyboardsSeen.add (port);
            continue;
        }

        if (type.connections.isKeyboardDisconnected (keyboard))
        {
            keyboardsSeen.add (port);
            TestEvents::send ("jack-keyboard-left-disconnected", [&] { return TestEvents::field ("port", port); });
            continue;
        }

        // JACK refuses, for a moment, a client that has registered its ports but is not active yet.
        if (! connect (port, ourPort))
        {
            failed = true;
            continue;
        }

        keyboardsSeen.add (port);
        madeAwaitingGraph.add ({ { midiInPortName, port }, juce::Time::getMillisecondCounter() });
        juce::Logger::writeToLog ("Connected the keyboard " + port);
        TestEvents::send ("jack-keyboard-connected", [&] { return TestEvents::field ("port", port); });
    }

    return ! failed;
}

bool JackAudioDevice::hasPort (const juce::String& fullName) const
{
    return jack_port_by_name (client->get(), fullName.toRawUTF8()) != nullptr;
}

bool JackAudioDevice::hasOurPort (const juce::String& shortName) const
{
    return hasPort (client->getName() + ":" + shortName);
}

bool JackAudioDevice::isConnectable (const juce::String& fullName) const
{
    return hasPort (fullName) && ! inactivePorts.contains (fullName);
}

bool JackAudioDevice::takePortNotices()
{
    // Which of the musician's connections went because their program stopped for a while:
    // - JACK 2 (1.9.21) keeps a client that deactivates registered, its ports with it (found by
    //   name and listed as before). It first removes every connection of those ports, to any
    //   client, each told by a port-connect notice, then tells each of the ports unregistered,
    //   while they stay; it refuses to connect them ("Cannot connect ports owned by inactive
    //   clients") until the client activates, and then tells each of them registered again. A
    //   port that is really unregistered is gone by its name when its notice comes, and those of
    //   a client that closes a few milliseconds after (its deactivation's notices come first). A
    //   musician's disconnection is told by its port-connect notice alone.
    // - PipeWire's libjack (0.3.65) removes every link of a client that deactivates at once, and
    //   tells nothing else: no port notice, and nothing at all when the client activates again.
    //   It accepts connections to an inactive client's ports and holds them until the client
    //   activates. There a deactivation cannot be told from the musician undoing each of the
    //   client's connections, and its connections are taken as undone.
    // So a port told unregistered that is still there belongs to an inactive client: the record
    // keeps its connections as it keeps those of a port that went, and restores them when the
    // port is told registered.
    const auto lost = portNoticesLost.exchange (false);
    const auto numReady = portNoticeFifo.getNumReady();
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    portNoticeFifo.prepareToRead (numReady, start1, size1, start2, size2);

    auto appeared = false;

    const auto take = [this, &appeared] (const PortNotice& notice) {
        // A keyboard unplugged and plugged in again under the same name appears anew. JACK 2 still
        // shows a port by its name for a moment after it tells of its going, so the name alone
        // cannot tell which went: every keyboard is looked at again.
        if (! notice.registered)
            keyboardsSeen.clear();

        auto* port = jack_port_by_id (client->get(), notice.port);

        if (port == nullptr || jack_port_is_mine (client->get(), port) != 0)
            return;

        const auto portName = juce::String::fromUTF8 (jack_port_name (port));

        if (notice.registered)
        {
            inactivePorts.removeString (portName);
            portsToConnect.addIfNotAlreadyThere (portName);
            appeared = true;
        }
        else if (hasPort (portName))
        {
            inactivePorts.addIfNotAlreadyThere (portName);
        }
    };

    for (int i = 0; i < size1; ++i)
        take (portNotices[static_cast<size_t> (start1 + i)]);

    for (int i = 0; i < size2; ++i)
        take (portNotices[static_cast<size_t> (start2 + i)]);

    portNoticeFifo.finishedRead (size1 + size2);
    inactivePorts.strings.removeIf ([this] (const juce::String& port) { return ! hasPort (port); });

    if (lost)
    {
        keyboardsSeen.clear();
        inactivePorts.clear();

        for (const auto& c : type.connections.getConnections())
            portsToConnect.addIfNotAlreadyThere (c.otherPort);

        appeared = true;
    }

    return appeared;
}

void JackAudioDevice::restoreRecordedConnections (bool everyPort)
{
    const auto keyboardsConnected = connectKeyboards();

    if (! JackAudioDeviceType::makesConnections)
    {
        portsToConnect.clear();
        restoreFailed = ! keyboardsConnected;
        retryRestoreIfFailed();
        return;
    }

    const auto ourName = client->getName() + ":";
    const auto ours = [this] (const juce::String& port) { return hasOurPort (port); };
    const auto others = [this] (const juce::String& port) { return isConnectable (port); };
    juce::StringArray made, refused, refusedPorts;

    for (const auto& connection : type.connections.getConnectionsToRestore (ours, others))
    {
        if (! everyPort && ! portsToConnect.contains (connection.otherPort))
            continue;

        const auto ourPort = ourName + connection.ourPort;
        auto* port = jack_port_by_name (client->get(), ourPort.toRawUTF8());
        const auto isOutput = (jack_port_flags (port) & JackPortIsOutput) != 0;
        const auto& source = isOutput ? ourPort : connection.otherPort;
        const auto& destination = isOutput ? connection.otherPort : ourPort;

        if (jack_port_connected_to (port, connection.otherPort.toRawUTF8()) != 0)
            continue;

        if (connect (source, destination))
        {
            made.add (source + ">" + destination);
        }
        else
        {
            refused.add (source + ">" + destination);
            refusedPorts.addIfNotAlreadyThere (connection.otherPort);
        }
    }

    portsToConnect = refusedPorts;

    if (! refused.isEmpty() && type.onConnectionsRefused != nullptr)
        type.onConnectionsRefused (refused);

    restoreFailed = ! refused.isEmpty() || ! keyboardsConnected;
    retryRestoreIfFailed();

    if (! made.isEmpty() && type.onConnectionsRestored != nullptr)
        type.onConnectionsRestored (made);
}

void JackAudioDevice::retryRestoreIfFailed()
{
    // JACK refuses, for a moment, to connect a client that has registered its ports but is not
    // active yet: tried again when the graph next changes, and on a back-off meanwhile.
    if (restoreFailed.load())
    {
        restoreRetryMs = juce::jlimit (restoreRetryFirstMs, restoreRetryLastMs, restoreRetryMs * 2);
        startTimer (restoreRetryMs);
    }
    else
    {
        restoreRetryMs = 0;
    }
}

void JackAudioDevice::recordConnections (bool recordChanged)
{
    if (! opened || ! client->isAlive() || ! JackAudioDeviceType::makesConnections)
        return;

    // JACK 2 disconnects every physical port while it freewheels (a program exporting a song) and
    // connects them again after; those are not the musician's changes. Recorded, they would leave
    // the instrument unconnected to the speakers at the next start if it quit, or its settings
    // were saved and the machine went down, during an export. The server tells of the
    // disconnections before it tells it freewheels, and of the freewheel's end after connecting
    // them again, while a record waits recordDelayMs for the message thread.
    if (freewheeling.load())
    {
        TestEvents::send ("jack-connections-kept reason=freewheel");
        return;
    }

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

    // JACK 2 shows a connection in its graph only from a cycle in which every client finished in
    // time: on a busy server, one we just made can be missing from the look after its
    // notification. It counts as made until the graph shows it, for a while, and is looked for
    // again meanwhile; taken for undone, it would leave the keyboard disconnected for good.
    const auto now = juce::Time::getMillisecondCounter();
    madeAwaitingGraph.removeIf ([&] (const MadeConnection& made) {
        return current.contains (made.connection) || ! hasPort (made.connection.otherPort) || now - made.madeAtMs > graphLagLimitMs;
    });

    for (const auto& made : madeAwaitingGraph)
        current.addIfNotAlreadyThere (made.connection);

    if (! madeAwaitingGraph.isEmpty())
        startTimer (recordDelayMs);

    // A connection that went with its port, or with its client's activity (an inactive client's
    // port counts as missing), stays in the record for its return.
    inactivePorts.strings.removeIf ([this] (const juce::String& port) { return ! hasPort (port); });
    juce::StringArray keptForInactive, keptForMissing;

    for (const auto& seen : connectionsSeen)
    {
        if (current.contains (seen))
            continue;

        const auto description = seen.ourPort + ">" + seen.otherPort;

        if (inactivePorts.contains (seen.otherPort))
            keptForInactive.add (description);
        else if (! hasPort (seen.otherPort) || ! hasOurPort (seen.ourPort))
            keptForMissing.add (description);
    }

    const auto tellKept = [] (const juce::StringArray& kept, const char* reason, const char* whose) {
        if (kept.isEmpty())
            return;

        juce::Logger::writeToLog (juce::String ("Kept the connections of ") + whose + ": " + kept.joinIntoString (" "));
        TestEvents::send ("jack-connections-kept", [&] {
            return TestEvents::field ("reason", reason) + " " + TestEvents::field ("connections", kept.joinIntoString (" "));
        });
    };

    tellKept (keptForInactive, "inactive", "inactive programs");
    tellKept (keptForMissing, "missing", "ports that went");

    auto& record = type.connections;
    const auto before = record;
    record.update (
        describeChoice(), current, connectionsSeen,
        [this] (const juce::String& port) { return hasOurPort (port); },
        [this] (const juce::String& port) { return isConnectable (port); },
        [this] (const juce::String& port) { return keyboardOf (port); });
    connectionsSeen = std::move (current);

    if ((recordChanged || ! (record == before)) && type.onConnectionsChanged != nullptr)
        type.onConnectionsChanged();

    TestEvents::send ("jack-connections-looked");
}

//==============================================================================
// JACK's notification thread (PipeWire's library may use threads of its own): note what happened
// and let the message thread deal with it. The server's new figures are kept for the process
// thread too.
void JackAudioDevice::post (void* self, std::atomic<bool> JackAudioDevice::*what) noexcept
{
    if (JackCallbackTarget::Visit device { self })
        post (*device, what);
}

void JackAudioDevice::post (JackAudioDevice& device, std::atomic<bool> JackAudioDevice::*what) noexcept
{
    (device.*what) = true;
    device.triggerAsyncUpdate();
}

void JackAudioDevice::portConnectCallback (jack_port_id_t, jack_port_id_t, int, void* self)
{
    post (self, &JackAudioDevice::connectionsChanged);
}

void JackAudioDevice::portRegistrationCallback (jack_port_id_t port, int registered, void* self)
{
    JackCallbackTarget::Visit device { self };

    if (! device)
        return;

    auto& fifo = device->portNoticeFifo;

    if (fifo.getFreeSpace() > 0)
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToWrite (1, start1, size1, start2, size2);
        device->portNotices[static_cast<size_t> (size1 > 0 ? start1 : start2)] = { port, registered != 0 };
        fifo.finishedWrite (1);
    }
    else
    {
        device->portNoticesLost = true;
    }

    post (*device, &JackAudioDevice::connectionsChanged);
}

int JackAudioDevice::xrunCallback (void* self)
{
    if (JackCallbackTarget::Visit device { self })
        ++device->xruns;

    return 0;
}

int JackAudioDevice::sampleRateCallback (jack_nframes_t rate, void* self)
{
    if (JackCallbackTarget::Visit device { self })
    {
        device->serverRate = rate;
        post (*device, &JackAudioDevice::figuresChanged);
    }

    return 0;
}

int JackAudioDevice::bufferSizeCallback (jack_nframes_t frames, void* self)
{
    if (JackCallbackTarget::Visit device { self })
    {
        device->serverPeriod = frames;
        post (*device, &JackAudioDevice::figuresChanged);
    }

    return 0;
}

void JackAudioDevice::freewheelCallback (int starting, void* self)
{
    if (JackCallbackTarget::Visit device { self })
    {
        device->freewheeling = starting != 0;
        post (*device, &JackAudioDevice::freewheelChanged);
    }
}

void JackAudioDevice::clientRegistrationCallback (const char*, int, void* self)
{
    post (self, &JackAudioDevice::clientsChanged);
}

int JackAudioDevice::graphOrderCallback (void* self)
{
    // A restore that was refused is tried again in the new graph.
    if (JackCallbackTarget::Visit device { self }; device && device->restoreFailed.load())
        post (*device, &JackAudioDevice::restoreDue);

    return 0;
}

void JackAudioDevice::jackServerGone() noexcept
{
    post (*this, &JackAudioDevice::serverGone);
}

void JackAudioDevice::latencyCallback (jack_latency_callback_mode_t mode, void* self)
{
    JackCallbackTarget::Visit device { self };

    if (! device)
        return;

    std::unique_lock<std::mutex> notConnecting (device->connectLock, std::try_to_lock);

    if (! notConnecting.owns_lock())
    {
        device->latencyDeferred = true;
        return;
    }

    device->setLatencies (mode);
}

void JackAudioDevice::setLatencies (jack_latency_callback_mode_t mode)
{
    const auto added = static_cast<jack_nframes_t> (type.getProcessingLatency());

    std::vector<jack_port_t*> ins (inputPorts.begin(), inputPorts.end());
    std::vector<jack_port_t*> outs (outputPorts.begin(), outputPorts.end());

    if (midiInPort != nullptr)
        ins.push_back (midiInPort);

    if (midiOutPort != nullptr)
        outs.push_back (midiOutPort);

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

    if (figuresChanged.exchange (false))
        followServerFigures();

    if (freewheelChanged.exchange (false) && type.onFreewheelChanged != nullptr)
        type.onFreewheelChanged (freewheeling.load());

    // Another program came or went: the lists of devices show it once its ports have settled.
    if (clientsChanged.load())
        startTimer (recordDelayMs);

    // Which ports appeared is told by the notices alone: a flag set with a notice could be taken
    // before the notice is, and a port's appearance left without its restore.
    const auto appeared = takePortNotices();

    if (restoreDue.exchange (false) || appeared)
        restoreRecordedConnections();

    // A client that quits is disconnected before its ports go; waiting a little lets the record
    // see the ports gone, so that their connections stay in it for the client's return.
    if (connectionsChanged.exchange (false))
        startTimer (recordDelayMs);
}

void JackAudioDevice::timerCallback()
{
    stopTimer();

    if (restoreFailed.load())
        restoreRecordedConnections();

    recordConnections();

    if (clientsChanged.exchange (false))
    {
        type.scanForDevices();
        type.callDeviceChangeListeners();
    }
}
} // namespace quillotron
