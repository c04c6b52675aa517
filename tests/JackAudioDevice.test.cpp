// Our JACK device on the test's JACK server, among other programs: which keyboards a first start
// connects, the connections each output chosen keeps, the lists of devices following programs that
// come and go, and what JACK's callbacks can reach once the device has closed.

#include "MessageLoop.h"

#include <DeviceManager.h>
#include <JackAudioDevice.h>
#include <JackAudioDeviceType.h>
#include <TestEvents.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

#include <map>
#include <mutex>

namespace
{
/** What our code handed libjack for each client, last: the callbacks JACK can call, and what it
    calls them with. */
struct Handed
{
    JackProcessCallback process = nullptr;
    void* processArg = nullptr;
    JackXRunCallback xrun = nullptr;
    void* xrunArg = nullptr;
    JackPortRegistrationCallback portRegistration = nullptr;
    void* portRegistrationArg = nullptr;
    JackInfoShutdownCallback serverGone = nullptr;
    void* serverGoneArg = nullptr;
};

std::mutex handedLock;
std::map<jack_client_t*, Handed>& handed()
{
    static std::map<jack_client_t*, Handed> byClient;
    return byClient;
}

Handed handedTo (jack_client_t* client)
{
    const std::lock_guard<std::mutex> lock (handedLock);
    return handed()[client];
}

template<typename Function>
Function realJack (const char* name)
{
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
}
} // namespace

// Our code's calls reach these first, are noted (all but the unsetting ones, which come too late
// for a callback under way) and go on to libjack.
extern "C" int jack_set_process_callback (jack_client_t* client, JackProcessCallback callback, void* arg)
{
    if (arg != nullptr)
    {
        const std::lock_guard<std::mutex> lock (handedLock);
        handed()[client].process = callback;
        handed()[client].processArg = arg;
    }

    static const auto real = realJack<int (*) (jack_client_t*, JackProcessCallback, void*)> ("jack_set_process_callback");
    return real (client, callback, arg);
}

extern "C" int jack_set_xrun_callback (jack_client_t* client, JackXRunCallback callback, void* arg)
{
    if (arg != nullptr)
    {
        const std::lock_guard<std::mutex> lock (handedLock);
        handed()[client].xrun = callback;
        handed()[client].xrunArg = arg;
    }

    static const auto real = realJack<int (*) (jack_client_t*, JackXRunCallback, void*)> ("jack_set_xrun_callback");
    return real (client, callback, arg);
}

extern "C" int jack_set_port_registration_callback (jack_client_t* client, JackPortRegistrationCallback callback, void* arg)
{
    if (arg != nullptr)
    {
        const std::lock_guard<std::mutex> lock (handedLock);
        handed()[client].portRegistration = callback;
        handed()[client].portRegistrationArg = arg;
    }

    static const auto real = realJack<int (*) (jack_client_t*, JackPortRegistrationCallback, void*)> ("jack_set_port_registration_callback");
    return real (client, callback, arg);
}

extern "C" void jack_on_info_shutdown (jack_client_t* client, JackInfoShutdownCallback callback, void* arg)
{
    {
        const std::lock_guard<std::mutex> lock (handedLock);
        handed()[client].serverGone = callback;
        handed()[client].serverGoneArg = arg;
    }

    static const auto real = realJack<void (*) (jack_client_t*, JackInfoShutdownCallback, void*)> ("jack_on_info_shutdown");
    real (client, callback, arg);
}

namespace
{
/** Another program on the server, with the ports it is given; closed when it goes. */
struct OtherClient
{
    OtherClient (const char* name, const std::vector<std::pair<const char*, unsigned long>>& ports, const char* type)
        : client (jack_client_open (name, JackNoStartServer, nullptr))
    {
        if (client == nullptr)
            return;

        for (const auto& [portName, flags] : ports)
            if (auto* port = jack_port_register (client, portName, type, flags, 0); port != nullptr && (flags & JackPortIsOutput) != 0)
                outputs.push_back (port);

        // As a real program does, it fills its outputs each period: a MIDI port's empty, an audio
        // port with its level.
        midi = std::strcmp (type, JACK_DEFAULT_MIDI_TYPE) == 0;
        levels = std::vector<std::atomic<float>> (outputs.size());
        jack_set_process_callback (client, process, this);
        jack_activate (client);
    }

    static int process (jack_nframes_t frames, void* self)
    {
        auto& other = *static_cast<OtherClient*> (self);

        for (size_t i = 0; i < other.outputs.size(); ++i)
        {
            auto* buffer = jack_port_get_buffer (other.outputs[i], frames);

            if (other.midi)
                jack_midi_clear_buffer (buffer);
            else
                std::fill_n (static_cast<float*> (buffer), frames, other.levels[i].load());
        }

        return 0;
    }

    ~OtherClient()
    {
        if (client != nullptr)
            jack_client_close (client);
    }

    jack_client_t* client;
    std::vector<jack_port_t*> outputs;
    std::vector<std::atomic<float>> levels; // of each audio output, silent until set
    bool midi = false;
};

bool serverRuns()
{
    OtherClient probe ("device_probe", {}, JACK_DEFAULT_AUDIO_TYPE);
    return probe.client != nullptr;
}

/** Asked through a client that stays: one opened for each look, in a loop that waits, keeps the
    server telling of clients coming and going. */
bool connectedTo (jack_client_t* observer, quillotron::JackAudioDevice& device, const juce::String& otherPort)
{
    auto* port = jack_port_by_name (observer, (device.getClientName() + ":midi_in").toRawUTF8());
    return port != nullptr && jack_port_connected_to (port, otherPort.toRawUTF8()) != 0;
}

/** The application's test channel, in the test's own process: the events the device tells. */
struct CapturedEvents final : quillotron::TestEvents
{
    CapturedEvents() { setOpenChannel (this); }
    ~CapturedEvents() override { setOpenChannel (nullptr); }
    void write (const juce::String& event) override { events.add (event); }

    /** The first event after the given number of events that starts with the text. */
    juce::String after (int seen, const juce::String& start) const
    {
        for (int i = seen; i < events.size(); ++i)
            if (events[i].startsWith (start))
                return events[i];

        return {};
    }

    juce::StringArray events;
};

bool connectedTo (quillotron::JackAudioDevice& device, const juce::String& otherPort, const char* ourPort = "midi_in")
{
    auto* c = jack_client_open ("connection_probe", JackNoStartServer, nullptr);
    auto* port = jack_port_by_name (c, (device.getClientName() + ":" + ourPort).toRawUTF8());
    const auto connected = port != nullptr && jack_port_connected_to (port, otherPort.toRawUTF8()) != 0;
    jack_client_close (c);
    return connected;
}
} // namespace

// Every keyboard plays within a second of its appearing, at a first start, a later one or while
// the device plays, and never ALSA's Midi Through, which echoes whatever any program sends it (JACK 2
// names it in an alias; PipeWire in the port's name). One the musician disconnected stays so, across
// replugging under another number and a restart, until they connect it again; under a session
// manager, whose patch manager restores the session's connections, only a keyboard that appears
// later is connected, but at a new session's first open, as at a first start.
TEST (JackAudioDevice, EveryKeyboardIsConnectedAsItAppearsUnlessTheMusicianDisconnectedIt)
{
    if (! serverRuns())
        GTEST_SKIP() << "no JACK server runs";

    struct Case
    {
        const char* client;
        const char* port;      // as first plugged in
        const char* portAgain; // plugged in again, the bridge's number changed
    };

    const std::vector<Case> cases {
        { "a2j", "Keystation 49 [24] (capture): Keystation 49 MIDI 1", "Keystation 49 [28] (capture): Keystation 49 MIDI 1" },
        { "Midi-Bridge", "Keystation 49:(capture_0) Keystation 49 MIDI 1", "Keystation 49:(capture_0) Keystation 49 MIDI 1" },
    };

    constexpr int withinMs = 1000;
    OtherClient observer ("observer", {}, JACK_DEFAULT_MIDI_TYPE);
    const auto physicalOut = JackPortIsOutput | JackPortIsPhysical;
    const auto keyboard = [&] (const char* client, const char* port) {
        return std::make_unique<OtherClient> (client, std::vector<std::pair<const char*, unsigned long>> { { port, physicalOut } }, JACK_DEFAULT_MIDI_TYPE);
    };
    const auto full = [] (const char* client, const char* port) { return juce::String (client) + ":" + port; };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.client);
        quillotron::JackConnectionRecord saved;

        {
            OtherClient hardware ("hw", { { "midi_capture_1", physicalOut }, { "midi_capture_2", physicalOut }, { "Midi Through Port-0 (capture)", physicalOut } },
                                  JACK_DEFAULT_MIDI_TYPE);
            ASSERT_NE (hardware.client, nullptr);
            jack_port_set_alias (jack_port_by_name (hardware.client, "hw:midi_capture_2"), "alsa_pcm:Midi-Through/midi_capture_1");

            quillotron::DeviceManager manager;
            manager.initialise (0, 2, nullptr, true);
            auto* type = manager.getJackDeviceType();
            auto* device = dynamic_cast<quillotron::JackAudioDevice*> (manager.getCurrentAudioDevice());
            ASSERT_NE (device, nullptr);

            EXPECT_TRUE (connectedTo (observer.client, *device, "hw:midi_capture_1"));
            EXPECT_FALSE (connectedTo (observer.client, *device, "hw:midi_capture_2"));
            EXPECT_FALSE (connectedTo (observer.client, *device, "hw:Midi Through Port-0 (capture)"));

            // Plugged in while the device plays.
            auto keys = keyboard (c.client, c.port);
            EXPECT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return connectedTo (observer.client, *device, full (c.client, c.port)); }, withinMs));

            // The musician disconnects it, once the record has it.
            const auto recorded = [&] (const juce::String& port) {
                return type->connections.getConnections().contains ({ quillotron::JackAudioDevice::midiInPortName, port });
            };
            ASSERT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return recorded (full (c.client, c.port)); }));
            jack_disconnect (hardware.client, full (c.client, c.port).toRawUTF8(), (device->getClientName() + ":midi_in").toRawUTF8());
            ASSERT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return ! type->connections.getDisconnectedKeyboards().isEmpty(); }))
                << "the musician's disconnection was never recorded";

            // Unplugged and plugged in again, under another number, before a keyboard never seen:
            // once that one is connected, the first has been dealt with too.
            keys.reset();
            keys = keyboard (c.client, c.portAgain);
            auto pads = keyboard ("pads", "out");
            EXPECT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return connectedTo (observer.client, *device, "pads:out"); }, withinMs));
            EXPECT_FALSE (connectedTo (observer.client, *device, full (c.client, c.portAgain)));

            ASSERT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return recorded ("pads:out"); }));
            saved = type->connections;
            manager.closeAudioDevice();
        }

        // A later start, with the record: a keyboard never seen before is connected, the one the
        // musician disconnected is not, until they connect it.
        {
            auto keys = keyboard (c.client, c.portAgain);
            auto drums = keyboard ("drums", "out");
            quillotron::DeviceManager manager;
            manager.getAvailableDeviceTypes();
            auto* type = manager.getJackDeviceType();
            ASSERT_NE (type, nullptr);
            type->connections = saved;
            manager.initialise (0, 2, nullptr, true);
            auto* device = dynamic_cast<quillotron::JackAudioDevice*> (manager.getCurrentAudioDevice());
            ASSERT_NE (device, nullptr);

            EXPECT_TRUE (connectedTo (observer.client, *device, "drums:out"));
            EXPECT_FALSE (connectedTo (observer.client, *device, full (c.client, c.portAgain)));

            jack_connect (drums->client, full (c.client, c.portAgain).toRawUTF8(), (device->getClientName() + ":midi_in").toRawUTF8());
            EXPECT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return type->connections.getDisconnectedKeyboards().isEmpty(); }))
                << "connected again by the musician, but still kept as disconnected";
            manager.closeAudioDevice();
        }
    }

    // Under a session manager: a new session's first open connects as a first start does, the
    // speakers and the keyboard there; a later open leaves them to the patch manager.
    quillotron::JackAudioDeviceType::makesConnections = false;
    quillotron::JackAudioDeviceType::makesFirstStartConnectionsOnce = true;
    {
        auto there = keyboard ("there", "out");

        for (const auto firstOpen : { true, false })
        {
            SCOPED_TRACE (firstOpen ? "a new session's first open" : "a later open");
            quillotron::DeviceManager manager;
            manager.initialise (0, 2, nullptr, true);
            auto* device = dynamic_cast<quillotron::JackAudioDevice*> (manager.getCurrentAudioDevice());
            ASSERT_NE (device, nullptr);

            EXPECT_EQ (connectedTo (*device, "system:playback_1", "out_1"), firstOpen);
            EXPECT_EQ (connectedTo (*device, "system:playback_2", "out_2"), firstOpen);
            EXPECT_EQ (connectedTo (observer.client, *device, "there:out"), firstOpen);

            auto later = keyboard ("later", "out");
            EXPECT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return connectedTo (observer.client, *device, "later:out"); }, withinMs));
            manager.closeAudioDevice();
        }
    }
    quillotron::JackAudioDeviceType::makesConnections = true;
}

// Another output chosen in the settings is connected to at once, and each choice keeps connections
// of its own: the first output's come back, alone, when it is chosen again.
// An instrument that takes audio in gets an input port for each of its inputs, and each port's
// sound on its own channel.
TEST (JackAudioDevice, EachInputPortReachesItsOwnChannel)
{
    if (! serverRuns())
        GTEST_SKIP() << "no JACK server runs";

    OtherClient source ("source", { { "out_1", JackPortIsOutput }, { "out_2", JackPortIsOutput } }, JACK_DEFAULT_AUDIO_TYPE);
    ASSERT_NE (source.client, nullptr);
    source.levels[0] = 0.25f;
    source.levels[1] = 0.5f;

    struct Recorder : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            for (int c = 0; c < numOutputs; ++c)
                std::fill_n (outputs[c], numSamples, 0.0f);

            channels = numInputs;

            for (int c = 0; c < juce::jmin (numInputs, 2); ++c)
                last[c] = inputs[c][numSamples - 1];
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}

        std::atomic<int> channels { 0 };
        std::atomic<float> last[2] {};
    } recorder;

    quillotron::DeviceManager manager;
    manager.initialise (2, 2, nullptr, true);
    auto* device = dynamic_cast<quillotron::JackAudioDevice*> (manager.getCurrentAudioDevice());
    ASSERT_NE (device, nullptr);
    const auto ours = [&] (const char* port) { return device->getClientName() + ":" + port; };
    EXPECT_NE (jack_port_by_name (source.client, ours ("in_1").toRawUTF8()), nullptr);
    EXPECT_NE (jack_port_by_name (source.client, ours ("in_2").toRawUTF8()), nullptr);
    EXPECT_EQ (jack_port_by_name (source.client, ours ("in_3").toRawUTF8()), nullptr);

    ASSERT_EQ (jack_connect (source.client, "source:out_1", ours ("in_1").toRawUTF8()), 0);
    ASSERT_EQ (jack_connect (source.client, "source:out_2", ours ("in_2").toRawUTF8()), 0);
    manager.addAudioCallback (&recorder);
    EXPECT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return recorder.last[0].load() == 0.25f && recorder.last[1].load() == 0.5f; }, 2000))
        << recorder.channels.load() << " channels in, the last samples " << recorder.last[0].load() << " and " << recorder.last[1].load();
    manager.removeAudioCallback (&recorder);
}

TEST (JackAudioDevice, EachOutputChosenIsConnectedAndKeepsItsOwnConnections)
{
    if (! serverRuns())
        GTEST_SKIP() << "no JACK server runs";

    OtherClient recorder ("recorder", { { "in_1", JackPortIsInput }, { "in_2", JackPortIsInput } }, JACK_DEFAULT_AUDIO_TYPE);
    ASSERT_NE (recorder.client, nullptr);

    quillotron::DeviceManager manager;
    manager.initialise (0, 2, nullptr, true);
    auto* type = manager.getJackDeviceType();
    ASSERT_NE (type, nullptr);
    // What the record keeps of the current choice: "port>other" for each connection.
    const auto record = [type] {
        juce::StringArray kept;
        if (const auto xml = type->connections.toXml())
            for (const auto* c : xml->getChildWithTagNameIterator ("CONNECTION"))
                kept.add (c->getStringAttribute ("port") + ">" + c->getStringAttribute ("to"));
        return kept.joinIntoString (" ");
    };

    const auto current = [&manager] { return dynamic_cast<quillotron::JackAudioDevice*> (manager.getCurrentAudioDevice()); };
    const auto choose = [&manager] (const juce::String& output) {
        auto setup = manager.getAudioDeviceSetup();
        setup.outputDeviceName = output;
        return manager.setAudioDeviceSetup (setup, true);
    };
    ASSERT_EQ (choose ("system"), juce::String());
    ASSERT_NE (current(), nullptr);
    ASSERT_TRUE (connectedTo (*current(), "system:playback_2", "out_2"));

    ASSERT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return record() == "out_1>system:playback_1 out_2>system:playback_2"; }))
        << "the first start was never recorded: " << record();

    ASSERT_EQ (choose ("recorder"), juce::String());
    ASSERT_NE (current(), nullptr);
    EXPECT_TRUE (connectedTo (*current(), "recorder:in_1", "out_1"));
    EXPECT_TRUE (connectedTo (*current(), "recorder:in_2", "out_2"));
    EXPECT_FALSE (connectedTo (*current(), "system:playback_2", "out_2"));
    ASSERT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return record() == "out_1>recorder:in_1 out_2>recorder:in_2"; }))
        << "the recorder's connections were never recorded: " << record();

    ASSERT_EQ (choose ("system"), juce::String());
    ASSERT_NE (current(), nullptr);
    EXPECT_TRUE (connectedTo (*current(), "system:playback_1", "out_1"));
    EXPECT_TRUE (connectedTo (*current(), "system:playback_2", "out_2"));
    EXPECT_FALSE (connectedTo (*current(), "recorder:in_2", "out_2"));
    manager.closeAudioDevice();
}

// A program that takes audio appears among the outputs while the device plays, and goes when it
// quits; the device plays on throughout.
TEST (JackAudioDevice, TheListsOfDevicesFollowProgramsThatComeAndGo)
{
    if (! serverRuns())
        GTEST_SKIP() << "no JACK server runs";

    quillotron::DeviceManager manager;
    manager.initialise (0, 2, nullptr, true);
    auto* type = manager.getJackDeviceType();
    ASSERT_NE (type, nullptr);
    ASSERT_NE (dynamic_cast<quillotron::JackAudioDevice*> (manager.getCurrentAudioDevice()), nullptr);

    const auto listed = [type] { return type->getDeviceNames (false).contains ("late_recorder"); };
    EXPECT_FALSE (listed());

    {
        OtherClient recorder ("late_recorder", { { "in_1", JackPortIsInput }, { "in_2", JackPortIsInput } }, JACK_DEFAULT_AUDIO_TYPE);
        ASSERT_NE (recorder.client, nullptr);
        EXPECT_TRUE (quillotron::test::runMessageLoopUntil (listed)) << type->getDeviceNames (false).joinIntoString (", ");
    }

    EXPECT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return ! listed(); })) << type->getDeviceNames (false).joinIntoString (", ");
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (manager.getCurrentAudioDevice()->isOpen());
    manager.closeAudioDevice();
}

// A program that stops for a while and stays (a recording program between takes, a DAW whose
// engine is stopped), which JACK 2 tells by its ports' unregistration while they stay: its
// connections are kept, whichever way they go, a keyboard's among them, and made again when it runs
// again; JACK refuses them meanwhile, so none is tried. A disconnection the musician makes meanwhile
// stays.
TEST (JackAudioDevice, AProgramThatStopsForAWhileGetsItsConnectionsBackWhenItRunsAgain)
{
    if (! serverRuns())
        GTEST_SKIP() << "no JACK server runs";

    CapturedEvents channel;
    OtherClient observer ("observer", {}, JACK_DEFAULT_MIDI_TYPE);
    OtherClient daw ("daw", { { "in_1", JackPortIsInput }, { "in_2", JackPortIsInput } }, JACK_DEFAULT_AUDIO_TYPE);
    OtherClient sequencer ("sequencer", { { "out", JackPortIsOutput } }, JACK_DEFAULT_MIDI_TYPE);
    OtherClient keys ("keys", { { "out", JackPortIsOutput | JackPortIsPhysical } }, JACK_DEFAULT_MIDI_TYPE);
    ASSERT_NE (keys.client, nullptr);

    quillotron::DeviceManager manager;
    manager.initialise (0, 2, nullptr, true);
    auto* type = manager.getJackDeviceType();
    auto* device = dynamic_cast<quillotron::JackAudioDevice*> (manager.getCurrentAudioDevice());
    ASSERT_NE (device, nullptr);
    juce::StringArray refused;
    type->onConnectionsRefused = [&] (const juce::StringArray& connections) { refused.addArray (connections); };

    const auto ours = [&] (const char* port) { return device->getClientName() + ":" + port; };
    ASSERT_EQ (jack_connect (observer.client, ours ("out_1").toRawUTF8(), "daw:in_1"), 0);
    ASSERT_EQ (jack_connect (observer.client, ours ("out_2").toRawUTF8(), "daw:in_2"), 0);
    ASSERT_EQ (jack_connect (observer.client, "sequencer:out", ours ("midi_in").toRawUTF8()), 0);

    // Our port, the other one, and the program it belongs to.
    struct Connection
    {
        const char* ourPort;
        juce::String otherPort;
        OtherClient& program;
    };
    const std::vector<Connection> connections {
        { "out_1", "daw:in_1", daw },
        { "out_2", "daw:in_2", daw },
        { "midi_in", "sequencer:out", sequencer },
        { "midi_in", "keys:out", keys }, // connected as a keyboard that appeared
    };
    const auto recorded = [&] (const Connection& c) { return type->connections.getConnections().contains ({ c.ourPort, c.otherPort }); };
    const auto connected = [&] (const Connection& c) { return connectedTo (*device, c.otherPort, c.ourPort); };

    for (const auto& c : connections)
        ASSERT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return recorded (c); })) << c.otherPort << " never recorded";

    const auto seen = channel.events.size();

    for (auto* program : { &daw, &sequencer, &keys })
        ASSERT_EQ (jack_deactivate (program->client), 0);

    // Meanwhile the musician disconnects the speakers.
    ASSERT_EQ (jack_disconnect (observer.client, ours ("out_1").toRawUTF8(), "system:playback_1"), 0);

    ASSERT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return channel.after (seen, "jack-connections-kept reason=inactive").isNotEmpty(); }))
        << channel.events.joinIntoString ("\n");
    const auto kept = channel.after (seen, "jack-connections-kept reason=inactive");
    ASSERT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return ! type->connections.getConnections().contains ({ "out_1", "system:playback_1" }); }))
        << "the musician's disconnection was not recorded";

    for (const auto& c : connections)
    {
        SCOPED_TRACE (c.otherPort);
        EXPECT_TRUE (kept.contains (juce::String (c.ourPort) + ">" + c.otherPort)) << kept;
        EXPECT_TRUE (recorded (c));
    }

    EXPECT_TRUE (type->connections.getDisconnectedKeyboards().isEmpty()) << "the keyboard's stop taken for the musician's disconnection";

    for (auto* program : { &daw, &sequencer, &keys })
        ASSERT_EQ (jack_activate (program->client), 0);

    for (const auto& c : connections)
        EXPECT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return connected (c); })) << c.otherPort << " not connected again";

    EXPECT_TRUE (refused.isEmpty()) << "connections tried while their program was stopped: " << refused.joinIntoString (" ");
    EXPECT_FALSE (connectedTo (*device, "system:playback_1", "out_1")) << "the musician's disconnection undone";
    manager.closeAudioDevice();
}

// A disconnection the musician makes just before a port appears, before the record has looked at it:
// the restore of the port's connections leaves it undone, whatever appears: a port of a program that
// runs, a program that starts, a program that runs again after a stop.
TEST (JackAudioDevice, AMusiciansDisconnectionStaysWhateverAppearsBeforeTheRecordSeesIt)
{
    if (! serverRuns())
        GTEST_SKIP() << "no JACK server runs";

    CapturedEvents channel;
    OtherClient recorder ("recorder", { { "in_1", JackPortIsInput }, { "in_2", JackPortIsInput } }, JACK_DEFAULT_AUDIO_TYPE);
    ASSERT_NE (recorder.client, nullptr);

    quillotron::DeviceManager manager;
    manager.initialise (0, 2, nullptr, true);
    auto* type = manager.getJackDeviceType();
    auto* device = dynamic_cast<quillotron::JackAudioDevice*> (manager.getCurrentAudioDevice());
    ASSERT_NE (device, nullptr);

    const auto out = [&] (int n) { return device->getClientName() + ":out_" + juce::String (n); };
    const auto recorded = [&] (const char* ourPort, const juce::String& otherPort) {
        return type->connections.getConnections().contains ({ ourPort, otherPort });
    };

    // The musician's disconnection, and the record's state, when the restore came.
    juce::StringArray made;
    auto disconnectionRecordedFirst = false;
    type->onConnectionsRestored = [&] (const juce::StringArray& connections) {
        made = connections;
        disconnectionRecordedFirst = ! recorded ("out_1", "recorder:in_1");
    };

    std::unique_ptr<OtherClient> late, daw;

    struct Case
    {
        const char* name;
        juce::String appearing;                    // the port whose recorded connection is made again
        std::function<void()> takeAway, bringBack; // before the musician's disconnection, and right after it
        const char* why;                           // why the record keeps its connection meanwhile
    };

    const std::vector<Case> cases {
        { "a port of a program that runs", "recorder:in_2",
          [&] { jack_port_unregister (recorder.client, jack_port_by_name (recorder.client, "recorder:in_2")); },
          [&] { jack_port_register (recorder.client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0); }, "missing" },
        { "a program that starts", "late:in_1", [&] { late.reset(); },
          [&] { late = std::make_unique<OtherClient> ("late", std::vector<std::pair<const char*, unsigned long>> { { "in_1", JackPortIsInput } }, JACK_DEFAULT_AUDIO_TYPE); },
          "missing" },
        { "a program that runs again", "daw:in_1", [&] { jack_deactivate (daw->client); }, [&] { jack_activate (daw->client); }, "inactive" },
    };

    late = std::make_unique<OtherClient> ("late", std::vector<std::pair<const char*, unsigned long>> { { "in_1", JackPortIsInput } }, JACK_DEFAULT_AUDIO_TYPE);
    daw = std::make_unique<OtherClient> ("daw", std::vector<std::pair<const char*, unsigned long>> { { "in_1", JackPortIsInput } }, JACK_DEFAULT_AUDIO_TYPE);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_EQ (jack_connect (recorder.client, out (1).toRawUTF8(), "recorder:in_1"), 0);
        ASSERT_EQ (jack_connect (recorder.client, out (2).toRawUTF8(), c.appearing.toRawUTF8()), 0);
        ASSERT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return recorded ("out_1", "recorder:in_1") && recorded ("out_2", c.appearing); }));

        const auto seen = channel.events.size();
        c.takeAway();
        const auto keptEvent = juce::String ("jack-connections-kept reason=") + c.why + " connections=out_2>" + c.appearing;
        ASSERT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return channel.after (seen, keptEvent).isNotEmpty(); }))
            << channel.events.joinIntoString ("\n");

        // One right after the other, while the message thread runs this test: the record cannot
        // look in between.
        made.clear();
        ASSERT_EQ (jack_disconnect (recorder.client, out (1).toRawUTF8(), "recorder:in_1"), 0);
        c.bringBack();

        ASSERT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return ! made.isEmpty(); })) << "the appearing port's connection never restored";
        ASSERT_FALSE (disconnectionRecordedFirst) << "the record saw the disconnection before the port appeared: nothing judged";
        EXPECT_EQ (made.joinIntoString (" ").toStdString(), (out (2) + ">" + c.appearing).toStdString()) << "the musician's disconnection undone";
        EXPECT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return ! recorded ("out_1", "recorder:in_1"); }))
            << "the musician's disconnection never recorded";
        EXPECT_FALSE (connectedTo (*device, "recorder:in_1", "out_1"));
        EXPECT_TRUE (connectedTo (*device, c.appearing, "out_2"));
        ASSERT_EQ (jack_disconnect (recorder.client, out (2).toRawUTF8(), c.appearing.toRawUTF8()), 0);
        ASSERT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return ! recorded ("out_2", c.appearing); }));
    }

    manager.closeAudioDevice();
}

// JACK holds on to the callbacks it was handed: once the server has gone nothing can unset them,
// and on a closed client a notification may already be under way with what it read before. Such
// a call, made after the device has closed, must not reach it; made after the device is deleted,
// it must not touch freed memory (which AddressSanitizer reports).
TEST (JackAudioDevice, NoCallbackJackHoldsReachesTheDeviceOnceItHasClosed)
{
    if (! serverRuns())
        GTEST_SKIP() << "no JACK server runs";

    for (const auto serverLost : { false, true })
    {
        SCOPED_TRACE (serverLost ? "after the server's loss" : "a plain close");

        // Clients closed before may have left their addresses to the one opened next.
        {
            const std::lock_guard<std::mutex> lock (handedLock);
            handed().clear();
        }

        quillotron::DeviceManager manager;
        manager.initialise (0, 2, nullptr, true);
        auto* device = dynamic_cast<quillotron::JackAudioDevice*> (manager.getCurrentAudioDevice());
        ASSERT_NE (device, nullptr);

        jack_client_t* ours = nullptr;
        {
            const std::lock_guard<std::mutex> lock (handedLock);
            for (const auto& [client, callbacks] : handed())
                if (callbacks.xrunArg != nullptr && juce::String::fromUTF8 (jack_get_client_name (client)) == device->getClientName())
                    ours = client;
        }
        ASSERT_NE (ours, nullptr);
        const auto callbacks = handedTo (ours);
        ASSERT_NE (callbacks.serverGone, nullptr);

        // Open, it counts every xrun JACK tells of, which the log reports.
        const auto before = device->getXRunCount();
        callbacks.xrun (callbacks.xrunArg);
        callbacks.xrun (callbacks.xrunArg);
        ASSERT_EQ (device->getXRunCount(), before + 2);

        if (serverLost)
        {
            // As a server that dies: its periods end, and the client tells of its end.
            jack_deactivate (ours);
            callbacks.serverGone (JackFailure, "killed", callbacks.serverGoneArg);
            ASSERT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return ! device->isOpen(); }));
        }

        device->close();
        const auto xruns = device->getXRunCount();
        callbacks.xrun (callbacks.xrunArg);
        ASSERT_EQ (device->getXRunCount(), xruns) << "a callback reached the closed device";

        manager.closeAudioDevice();
        callbacks.portRegistration (0, 1, callbacks.portRegistrationArg);
        callbacks.process (64, callbacks.processArg);
        quillotron::test::runMessageLoopFor (20);
    }
}
