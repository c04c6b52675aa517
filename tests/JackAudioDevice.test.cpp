// Our JACK device on the test's JACK server, among other programs: which keyboards a first start
// connects, the connections each output chosen keeps, the lists of devices following programs that
// come and go, and what JACK's callbacks can reach once the device has closed.

#include "MessageLoop.h"

#include <DeviceManager.h>
#include <JackAudioDevice.h>
#include <JackAudioDeviceType.h>

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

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
            jack_port_register (client, portName, type, flags, 0);

        jack_activate (client);
    }

    ~OtherClient()
    {
        if (client != nullptr)
            jack_client_close (client);
    }

    jack_client_t* client;
};

bool serverRuns()
{
    OtherClient probe ("device_probe", {}, JACK_DEFAULT_AUDIO_TYPE);
    return probe.client != nullptr;
}

bool connectedTo (quillotron::JackAudioDevice& device, const juce::String& otherPort, const char* ourPort = "midi_in")
{
    auto* c = jack_client_open ("connection_probe", JackNoStartServer, nullptr);
    auto* port = jack_port_by_name (c, (device.getClientName() + ":" + ourPort).toRawUTF8());
    const auto connected = port != nullptr && jack_port_connected_to (port, otherPort.toRawUTF8()) != 0;
    jack_client_close (c);
    return connected;
}
} // namespace

// A first start connects every keyboard the machine has, and not ALSA's Midi Through, which echoes
// whatever any program sends it (JACK 2 names it in an alias; PipeWire in the port's name).
TEST (JackAudioDevice, AFirstStartConnectsTheKeyboardsButNotMidiThrough)
{
    if (! serverRuns())
        GTEST_SKIP() << "no JACK server runs";

    const auto physicalOut = JackPortIsOutput | JackPortIsPhysical;
    OtherClient hardware ("hw", { { "midi_capture_1", physicalOut }, { "midi_capture_2", physicalOut }, { "Midi Through Port-0 (capture)", physicalOut } },
                          JACK_DEFAULT_MIDI_TYPE);
    ASSERT_NE (hardware.client, nullptr);
    jack_port_set_alias (jack_port_by_name (hardware.client, "hw:midi_capture_2"), "alsa_pcm:Midi-Through/midi_capture_1");

    quillotron::DeviceManager manager;
    manager.initialise (0, 2, nullptr, true);
    auto* device = dynamic_cast<quillotron::JackAudioDevice*> (manager.getCurrentAudioDevice());
    ASSERT_NE (device, nullptr);

    EXPECT_TRUE (connectedTo (*device, "hw:midi_capture_1"));
    EXPECT_FALSE (connectedTo (*device, "hw:midi_capture_2"));
    EXPECT_FALSE (connectedTo (*device, "hw:Midi Through Port-0 (capture)"));
    manager.closeAudioDevice();
}

// Another output chosen in the settings is connected to at once, and each choice keeps connections
// of its own: the first output's come back, alone, when it is chosen again.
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
