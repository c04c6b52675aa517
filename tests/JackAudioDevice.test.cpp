// Our JACK device on the test's JACK server, among other programs: which keyboards a first start
// connects, and the lists of devices following programs that come and go.

#include "MessageLoop.h"

#include <DeviceManager.h>
#include <JackAudioDevice.h>
#include <JackAudioDeviceType.h>

#include <jack/jack.h>

#include <gtest/gtest.h>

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

bool connectedTo (quillotron::JackAudioDevice& device, const juce::String& otherPort)
{
    auto* c = jack_client_open ("connection_probe", JackNoStartServer, nullptr);
    auto* port = jack_port_by_name (c, (device.getClientName() + ":midi_in").toRawUTF8());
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
