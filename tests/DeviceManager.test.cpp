// The device types the program offers on Linux, and the one a first start plays on: our JACK
// device when a JACK server runs (the test's), else not.

#include <DeviceManager.h>
#include <JackAudioDevice.h>
#include <JackAudioDeviceType.h>

#include <gtest/gtest.h>

#include <cstdlib>

// Runs the same start-up twice, with the server name in the environment pointing first at the
// test's server and then at one that should not exist. Both cases must offer the same device
// types; only the device that gets opened differs.
TEST (DeviceManager, AFirstStartPlaysOnJackWhenAServerRunsAndOffersAlsaBesideIt)
{
    // Copied into a string because the loop overwrites the variable that getenv's pointer refers
    // to.
    const juce::String testServer = std::getenv ("JACK_DEFAULT_SERVER") != nullptr ? std::getenv ("JACK_DEFAULT_SERVER") : "";

    struct Case
    {
        const char* name;
        juce::String server;
        bool playsOnJack;
    };

    const std::vector<Case> cases {
        { "the test's server", testServer, true },
        { "no server of that name", "quillotron-nobody-runs-this", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ::setenv ("JACK_DEFAULT_SERVER", c.server.toRawUTF8(), 1);

        // Built anew for each case, after the variable is set, so that nothing found under the
        // previous server name carries over.
        quillotron::DeviceManager manager;
        juce::StringArray types;
        for (auto* type : manager.getAvailableDeviceTypes())
            types.add (type->getTypeName());

        EXPECT_EQ (types, juce::StringArray ({ "JACK", "ALSA" }));
        ASSERT_NE (manager.getJackDeviceType(), nullptr);

        manager.initialise (0, 2, nullptr, true);
        // The cast gives null for another kind of device and also for no device, so the second
        // case passes on a machine without a sound card.
        auto* jack = dynamic_cast<quillotron::JackAudioDevice*> (manager.getCurrentAudioDevice());

        if (c.playsOnJack)
        {
            ASSERT_NE (jack, nullptr) << "playing on " << manager.getCurrentAudioDeviceType();
            EXPECT_TRUE (jack->isOpen());
            EXPECT_TRUE (jack->getClientName().startsWith ("Quillotron"));
            EXPECT_EQ (jack->getActiveOutputChannels().countNumberOfSetBits(), 2);
        }
        else
        {
            EXPECT_EQ (jack, nullptr);
            EXPECT_TRUE (manager.getJackDeviceType()->getDeviceNames (false).isEmpty());
        }

        manager.closeAudioDevice();
    }

    ::setenv ("JACK_DEFAULT_SERVER", testServer.toRawUTF8(), 1);
}
