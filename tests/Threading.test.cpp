// What happens on several threads at once: the audio thread playing while the message thread resets
// or quits and MIDI arrives from another thread, size requests from the instrument's own thread, and
// our JACK device playing while JACK's threads report connections and the transport moves.
// These are the cases the ThreadSanitizer build exists for.

#include "AppInTemporaryFolder.h"
#include "InstrumentRequests.h"
#include "MessageLoop.h"
#include "StoredKeys.h"

#include <JackAudioDevice.h>
#include <PluginEditor.h>
#include <StandaloneFilterApp.h>
#include <StandaloneFilterWindow.h>
#include <WarningBoxes.h>

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>

#include <thread>

using namespace quillotron::test;

namespace
{
/** Sends notes from a thread of its own, as a MIDI input device does, until destroyed. */
struct MidiSender
{
    explicit MidiSender (juce::MidiInputCallback& target)
        : thread ([this, &target] {
              for (int note = 0; running.load(); note = (note + 1) % 128)
              {
                  auto message = (note % 2 == 0) ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 90)
                                                 : juce::MidiMessage::noteOff (1, note - 1);
                  message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
                  target.handleIncomingMidiMessage (nullptr, message);
                  std::this_thread::sleep_for (std::chrono::microseconds (300));
              }
          })
    {
    }

    ~MidiSender()
    {
        running = false;
        thread.join();
    }

    std::atomic<bool> running { true };
    std::thread thread;
};

} // namespace

TEST (Threading, ResetsWhileAudioRunsAndMidiArrives)
{
    ScriptedDeviceSetup setup;
    setup.bufferSize = 64;
    HolderEnvironment environment (setup);
    juce::PropertySet settings;
    StandaloneFilterWindow window ("Quillotron", juce::Colours::black, &settings, { PluginInOuts { 0, 2 } });

    auto* device = ScriptedAudioDeviceType::getCurrentDevice();
    ASSERT_NE (device, nullptr);
    device->runOnOwnThread (256); // longer than the reported buffer: the splitter works too

    {
        MidiSender sender (window.pluginHolder->getMidiInputCallback());

        for (int i = 0; i < 5; ++i)
        {
            window.resetToDefaultState();
            runMessageLoopFor (30);
        }
    }

    const auto blocks = device->getNumBlocksRun();
    runMessageLoopFor (50);
    EXPECT_GT (device->getNumBlocksRun(), blocks); // still playing after the resets
}

TEST (Threading, SizeRequestsFromAnotherThreadReachTheEditor)
{
    HolderEnvironment environment;
    WrapperProcessor processor;
    ASSERT_NE (processor.hostedPlugin, nullptr);
    MyPluginAudioProcessorEditor editor (processor);

    // JUCE's own handling of the request takes the message manager's lock on Linux, so the
    // message loop must keep running while the other thread asks.
    std::atomic<bool> done { false };
    std::thread instrumentGuiThread ([&] {
        for (int i = 0; i < 200; ++i)
            askHostForSize (*processor.hostedPlugin, 500 + i, 300 + i);

        done = true;
    });

    EXPECT_TRUE (runMessageLoopUntil ([&] {
        editor.timerCallback();
        return done.load();
    },
                                      20000));

    instrumentGuiThread.join();
    editor.timerCallback();
    EXPECT_EQ (editor.getWidth(), 699);
    EXPECT_EQ (editor.getHeight(), 499);
}

TEST (Threading, QuitsWhileAudioRuns)
{
    ScriptedDeviceSetup setup;
    setup.bufferSize = 128;
    AppInTemporaryFolder test (setup);
    auto& app = test.app;

    auto* device = ScriptedAudioDeviceType::getCurrentDevice();
    ASSERT_NE (device, nullptr);
    device->runOnOwnThread (128);

    {
        MidiSender sender (app->mainWindow->pluginHolder->getMidiInputCallback());
        runMessageLoopFor (50);
        app->systemRequestedQuit();
        // The window's holder unregisters the MIDI callback before it goes; stop sending first.
    }

    app->shutdown();
    EXPECT_EQ (app->mainWindow, nullptr);
    app = nullptr;

    EXPECT_TRUE (AppInTemporaryFolder::settingsFile().loadFileAsString().contains ("filterState"));
}

namespace
{
/** Another JACK program: sends a few notes every period from its own process thread. */
struct JackKeyboard
{
    JackKeyboard()
    {
        client = jack_client_open ("threading_keys", JackNoStartServer, nullptr);

        if (client == nullptr)
            return;

        out = jack_port_register (client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback (
            client, [] (jack_nframes_t numFrames, void* self) {
                auto& me = *static_cast<JackKeyboard*> (self);
                auto* buffer = jack_port_get_buffer (me.out, numFrames);
                jack_midi_clear_buffer (buffer);
                const unsigned char on[] = { 0x90, static_cast<unsigned char> (40 + me.period % 24), 90 };
                const unsigned char off[] = { 0x80, static_cast<unsigned char> (40 + (me.period + 23) % 24), 0 };
                jack_midi_event_write (buffer, 0, off, 3);
                jack_midi_event_write (buffer, numFrames / 2, on, 3);
                ++me.period;
                return 0;
            },
            this);
        jack_activate (client);
    }

    ~JackKeyboard()
    {
        if (client != nullptr)
            jack_client_close (client);
    }

    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    unsigned period = 0;
};
} // namespace

TEST (Threading, PlaysOnJackWhileConnectionsAndTheTransportChange)
{
    JackKeyboard keys;

    if (keys.client == nullptr)
        GTEST_SKIP() << "no JACK server runs";

    ::setenv ("QUILLOTRON_PLUGIN_PATH", instrumentFile().getFullPathName().toRawUTF8(), 1);
    const auto previousPresenter = quillotron::setMessageBoxPresenter ([] (const juce::String&, const juce::String&) {});

    {
        juce::PropertySet settings;
        StandalonePluginHolder holder (&settings, { PluginInOuts { 0, 2 } });
        auto* device = dynamic_cast<quillotron::JackAudioDevice*> (holder.deviceManager.getCurrentAudioDevice());
        ASSERT_NE (device, nullptr);

        const auto ours = device->getClientName();
        ASSERT_EQ (jack_connect (keys.client, jack_port_name (keys.out), (ours + ":midi_in").toRawUTF8()), 0);

        // The musician patches and unpatches while the transport starts and stops: JACK reports each
        // on its own threads while the process thread plays.
        for (int i = 0; i < 10; ++i)
        {
            jack_connect (keys.client, (ours + ":out_1").toRawUTF8(), "system:playback_2");
            jack_transport_start (keys.client);
            runMessageLoopFor (60);
            jack_disconnect (keys.client, (ours + ":out_1").toRawUTF8(), "system:playback_2");
            jack_transport_stop (keys.client);
            runMessageLoopFor (60);
        }

        runMessageLoopUntil ([&] { return settings.getValue (quillotron::storedKeys::jackConnections).contains ("threading_keys:out"); }, 2000);
        EXPECT_TRUE (settings.getValue (quillotron::storedKeys::jackConnections).contains ("threading_keys:out"));
        EXPECT_EQ (holder.getNumDroppedMidiEvents(), 0);
    }

    quillotron::setMessageBoxPresenter (previousPresenter);
    ::unsetenv ("QUILLOTRON_PLUGIN_PATH");
}
