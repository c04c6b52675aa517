// What happens on several threads at once: the audio thread playing while the message thread resets
// or quits and MIDI arrives from another thread, and size requests from the instrument's own thread.
// These are the cases the ThreadSanitizer build exists for.

#include "AppInTemporaryFolder.h"
#include "InstrumentRequests.h"
#include "MessageLoop.h"

#include <PluginEditor.h>
#include <StandaloneFilterApp.h>
#include <StandaloneFilterWindow.h>

#include <gtest/gtest.h>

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
