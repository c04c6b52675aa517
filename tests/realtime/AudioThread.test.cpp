// The audio thread in steady play: the holder plays the instrument on a device whose blocks the
// splitter must cut up, with bursts of MIDI of up to 256 events, for ten seconds of audio. After
// a warm-up, nothing on the audio thread may allocate, free or block, except the framework's own
// locks (the device manager's, the player's and its MIDI collector's, the processor's callback
// lock and the VST host's MIDI-in lock), which are counted and reported. Takes are kept, with
// their audio, all along: the hand-over to the take writer is on the audio thread's path.

#include "AudioThreadProbe.h"
#include "HolderTestSupport.h"
#include "MessageLoop.h"
#include "PlainAudioDevice.h"
#include "TestPaths.h"

#include <JackAudioDevice.h>
#include <PluginProcessor.h>
#include <StandalonePluginHolder.h>
#include <TakeOptions.h>
#include <WarningBoxes.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using namespace quillotron::realtime;
using quillotron::test::PlainAudioDevice;
using quillotron::test::PlainAudioDeviceType;
using quillotron::test::PlainDeviceSetup;

struct Step
{
    int deviceBlock;    // frames the device delivers at once; above 64 the splitter cuts it up
    int midiBurst;      // events handed in by the MIDI input just before the block
    double stallMs = 0; // how late the block comes after them: late notes dropped, the last controllers kept
};

// One round of the schedule: unsplit and split blocks, with and without MIDI, the largest bursts
// both on a block played whole and on one played in pieces, and a burst the audio thread comes to
// half a second late.
const std::vector<Step> schedule { { 64, 0 }, { 64, 1 }, { 64, 256 }, { 4096, 64 }, { 256, 16 }, { 100, 0 }, { 32, 3 }, { 1024, 0 }, { 128, 256 }, { 64, 2 }, { 256, 128, 500 } };

// The MIDI inputs' clock: the monotonic one, moved on by the stalls of the schedule.
std::atomic<double> stalledSeconds { 0.0 };

double clockWithStalls() noexcept
{
    return MidiInputQueue::monotonicSeconds() + stalledSeconds.load();
}

void showNothing (const juce::String&, const juce::String&) {}

/** Counts the MIDI that reaches it, and makes nothing while it does. */
struct MidiCountingProcessor : quillotron::test::SilentTestProcessor
{
    MidiCountingProcessor() : SilentTestProcessor (BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo())) {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        buffer.clear();

        for (const auto metadata : midi)
        {
            ++events;

            if (metadata.data[0] == 0xf0)
            {
                ++sysExEvents;
                sysExWithWrongLength += metadata.numBytes == expectedSysExLength ? 0 : 1;
            }
        }
    }

    static constexpr int expectedSysExLength = 40;
    long events = 0, sysExEvents = 0, sysExWithWrongLength = 0;
};

struct FrameworkLock
{
    const char* name;
    const void* begin;
    std::size_t size;

    bool contains (const void* address) const noexcept
    {
        const auto* b = static_cast<const char*> (begin);
        const auto* a = static_cast<const char*> (address);
        return a >= b && a < b + size;
    }
};

class AudioThread : public ::testing::Test
{
protected:
    void SetUp() override
    {
        keepTakes();
        ::setenv ("QUILLOTRON_PLUGIN_PATH", quillotron::test::instrumentFile().getFullPathName().toRawUTF8(), 1);
        PlainDeviceSetup setup;
        setup.bufferSize = 64;
        StandalonePluginHolder::deviceTypeFactoryForTesting() = [setup] { return std::make_unique<PlainAudioDeviceType> (setup); };
        previousPresenter = quillotron::setMessageBoxPresenter (&showNothing);

        holder = std::make_unique<StandalonePluginHolder> (nullptr, juce::Array<PluginInOuts> { PluginInOuts { 0, 2 } });
        dynamic_cast<MidiInputQueue&> (holder->getMidiInputCallback()).setClockForTesting (&clockWithStalls);
        device = PlainAudioDevice::current().load();
        ASSERT_NE (device, nullptr);
        ASSERT_TRUE (device->isPlaying());
        listFrameworkLocks();
    }

    void listFrameworkLocks()
    {
        auto* wrapper = dynamic_cast<WrapperProcessor*> (holder->processor.get());
        ASSERT_NE (wrapper, nullptr);
        ASSERT_NE (wrapper->hostedPlugin, nullptr) << "the instrument did not load";

        auto* instance = wrapper->hostedPlugin.get();
        frameworkLocks = {
            { "device manager", &holder->deviceManager, sizeof (juce::AudioDeviceManager) },
            { "player and its MIDI collector", &holder->player, sizeof (juce::AudioProcessorPlayer) },
            { "processor callback lock", &wrapper->getCallbackLock(), sizeof (juce::CriticalSection) },
            { "VST host instance", instance, malloc_usable_size (instance) },
        };
    }

    /** Takes, with audio, in a music folder of the test's own. */
    void keepTakes()
    {
        ::setenv ("XDG_MUSIC_DIR", music.getFile().getFullPathName().toRawUTF8(), 1);
        quillotron::takes::takeCommandLine() = { true, true };
    }

    /** Ends the play, and with it the open take: the instrument's performance was kept. */
    void expectTakesKept()
    {
        holder = nullptr;
        const auto folder = music.getFile().getChildFile ("Quillotron takes/Quillotron");
        EXPECT_GT (folder.findChildFiles (juce::File::findFiles, false, "*.mid").size(), 0) << folder.getFullPathName();
        EXPECT_GT (folder.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 0) << folder.getFullPathName();
    }

    void TearDown() override
    {
        holder = nullptr;
        quillotron::takes::takeCommandLine() = { false, std::nullopt };
        ::unsetenv ("XDG_MUSIC_DIR");
        music.getFile().deleteRecursively();
        StandalonePluginHolder::deviceTypeFactoryForTesting() = nullptr;
        quillotron::setMessageBoxPresenter (previousPresenter);
        ::unsetenv ("QUILLOTRON_PLUGIN_PATH");
    }

    void sendBurst (int numEvents)
    {
        for (int i = 0; i < numEvents; ++i)
        {
            const auto note = 36 + (nextNote++ % 48);
            auto message = (sysExLength > 0 && i % 4 == 3) ? makeSysEx (note)
                           : (i % 8 == 7)                  ? juce::MidiMessage::controllerEvent (1, 1, note)
                           : (i % 2 == 0)                  ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 90)
                                                           : juce::MidiMessage::noteOff (1, note - 1);
            message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
            holder->getMidiInputCallback().handleIncomingMidiMessage (nullptr, message);
            ++eventsSent;
        }
    }

    // Longer than the eight bytes a juce::MidiMessage holds without allocating.
    juce::MidiMessage makeSysEx (int seed) const
    {
        std::vector<juce::uint8> body (static_cast<size_t> (sysExLength - 2));
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<juce::uint8> ((seed + static_cast<int> (i)) & 0x7f);

        return juce::MidiMessage::createSysExMessage (body.data(), static_cast<int> (body.size()));
    }

    /** Ten seconds of audio after a warm-up: nothing allocated, freed or blocked on the audio
        thread, and no mutex locked but the framework's own. Returns the frames played. */
    long runSteadyPlayAndCheckIt();

    /** Checks what the audio thread did since the last reset: nothing allocated, freed or blocked,
        and no mutex locked but the framework's own. */
    void checkSteadyCounts();

    /** Runs one round of the schedule with only the device callbacks marked; returns its frames. */
    long runRound()
    {
        long frames = 0;

        for (const auto& step : schedule)
        {
            sendBurst (step.midiBurst);
            stalledSeconds = stalledSeconds.load() + step.stallMs * 0.001;

            setInsideAudioCallback (true);
            const auto played = device->runBlock (step.deviceBlock);
            setInsideAudioCallback (false);

            EXPECT_TRUE (played);
            frames += step.deviceBlock;
            ++deviceBlocks;

            const auto& out = device->getOutputs();
            loudest = juce::jmax (loudest, out.getMagnitude (0, 0, step.deviceBlock));
        }

        return frames;
    }

    static std::string describe (const Counts& counts)
    {
        std::string text;

        for (int i = 0; i < static_cast<int> (Call::numCalls); ++i)
            if (counts.calls[i] > 0)
                text += std::string (nameOf (static_cast<Call> (i))) + " " + std::to_string (counts.calls[i]) + "; ";

        return text.empty() ? "none" : text;
    }

    juce::TemporaryFile music;
    std::unique_ptr<StandalonePluginHolder> holder;
    PlainAudioDevice* device = nullptr;
    std::vector<FrameworkLock> frameworkLocks;
    quillotron::MessageBoxPresenter previousPresenter = nullptr;
    int nextNote = 0;
    int sysExLength = 0; // when set, every fourth event of a burst is a SysEx message this long
    long eventsSent = 0;
    long deviceBlocks = 0;
    float loudest = 0.0f;
};

TEST_F (AudioThread, SteadyPlayWithMidiBurstsAndSplitBlocksNeitherAllocatesNorBlocks)
{
    // Warm-up: two rounds, so that every buffer the framework grows on first use has seen the
    // largest burst on both paths.
    takeCounts();
    takeLockedMutexes (nullptr, 0);
    runRound();
    runRound();
    const auto warmUp = takeCounts();
    LockedMutex ignored[32];
    takeLockedMutexes (ignored, 32);
    std::printf ("warm-up (%zu device blocks): %s\n%s", schedule.size() * 2, describe (warmUp).c_str(), describeFirstCalls());

    const auto frames = runSteadyPlayAndCheckIt();

    // The run is only worth something if the instrument really played.
    EXPECT_GT (loudest, 0.001f);
    std::printf ("steady play: %ld frames in %ld device blocks\n", frames, deviceBlocks);
    expectTakesKept();
}

TEST_F (AudioThread, SysExBurstsOnWholeAndSplitBlocksReachTheProcessorWithoutAllocating)
{
    // JUCE's VST 2 host copies every SysEx event it passes to a plug-in into a new array, on the
    // audio thread; that is the framework's, beyond our reach. Up to the processor, our path must
    // make nothing, so a processor that counts what reaches it stands in for the instrument.
    MidiCountingProcessor counter;
    quillotron::test::PlayedAsInstrument played (*holder, counter);
    frameworkLocks.push_back ({ "counting processor's callback lock", &played.wrapper.getCallbackLock(), sizeof (juce::CriticalSection) });
    sysExLength = MidiCountingProcessor::expectedSysExLength;

    takeCounts();
    takeLockedMutexes (nullptr, 0);
    runRound();
    runRound();
    takeCounts();
    LockedMutex ignored[32];
    takeLockedMutexes (ignored, 32);
    counter.events = counter.sysExEvents = 0;
    eventsSent = 0;
    const auto lateBefore = holder->getNumStaleMidiMessages();

    runSteadyPlayAndCheckIt();
    played.stop();

    // Whole and in order of kind: nothing dropped or cut, but what came too late after a stall
    // (its note-ons, and controllers a later one sets again), which is counted.
    const auto late = holder->getNumStaleMidiMessages() - lateBefore;
    EXPECT_GT (late, 0);
    EXPECT_EQ (counter.events + late, eventsSent);
    EXPECT_GT (counter.sysExEvents, 0);
    EXPECT_EQ (counter.sysExWithWrongLength, 0);
}

long AudioThread::runSteadyPlayAndCheckIt()
{
    constexpr long tenSeconds = 10 * 48000;
    long frames = 0;
    deviceBlocks = 0;

    while (frames < tenSeconds)
        frames += runRound();

    checkSteadyCounts();
    return frames;
}

void AudioThread::checkSteadyCounts()
{
    const auto steady = takeCounts();
    const std::string firstCalls = describeFirstCalls();

    EXPECT_EQ (steady.allocations(), 0u) << describe (steady) << "\n"
                                         << firstCalls;
    EXPECT_EQ (steady.frees(), 0u) << describe (steady) << "\n"
                                   << firstCalls;
    EXPECT_EQ (steady.blockingCallsOtherThanMutexes(), 0u) << describe (steady) << "\n"
                                                           << firstCalls;

    // Every mutex the callback took must be one of the framework's own.
    LockedMutex locked[32];
    const auto numLocked = takeLockedMutexes (locked, 32);
    std::size_t frameworkLockCount = 0;

    for (std::size_t i = 0; i < numLocked; ++i)
    {
        const FrameworkLock* owner = nullptr;

        for (const auto& known : frameworkLocks)
            if (known.contains (locked[i].address))
                owner = &known;

        EXPECT_NE (owner, nullptr) << "a mutex outside the framework's own was locked " << locked[i].count << " times";

        if (owner != nullptr)
        {
            frameworkLockCount += locked[i].count;
            std::printf ("framework lock (%s): %.2f per device block\n", owner->name,
                         static_cast<double> (locked[i].count) / static_cast<double> (deviceBlocks));
        }
    }

    EXPECT_EQ (frameworkLockCount, steady[Call::mutexLock]);
    std::printf ("audio thread calls: %s\n", describe (steady).c_str());
}
//==============================================================================
// The same on our JACK device, on the test's JACK server: the device's own work in each period
// (ports, MIDI in and out, transport) and everything it calls, with MIDI bursts from another
// client of the server.
std::atomic<long> jackPeriods { 0 };
std::atomic<bool> watchingJack { false };
std::atomic<long> jackPeriodsEnded { 0 }; // watched or not

extern "C" void quillotronJackPeriodSpan (bool inside) noexcept
{
    if (! inside)
        ++jackPeriodsEnded;

    if (inside && ! watchingJack.load())
        return;

    setInsideAudioCallback (inside);

    if (inside)
        ++jackPeriods;
}

class JackAudioThread : public AudioThread
{
protected:
    void SetUp() override
    {
        if (! serverRuns())
            GTEST_SKIP() << "no JACK server runs";

        keepTakes();

        ::setenv ("QUILLOTRON_PLUGIN_PATH", quillotron::test::instrumentFile().getFullPathName().toRawUTF8(), 1);
        previousPresenter = quillotron::setMessageBoxPresenter (&showNothing);
        holder = std::make_unique<StandalonePluginHolder> (nullptr, juce::Array<PluginInOuts> { PluginInOuts { 0, 2 } });

        auto* jack = dynamic_cast<quillotron::JackAudioDevice*> (holder->deviceManager.getCurrentAudioDevice());
        ASSERT_NE (jack, nullptr) << "not playing on JACK";
        listFrameworkLocks();

        // The keyboard: bursts of up to 1,000 events (note-ons and note-offs) in a cycle of periods.
        keys = jack_client_open ("rt_keys", JackNoStartServer, nullptr);
        ASSERT_NE (keys, nullptr);
        keysOut = jack_port_register (keys, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback (keys, keysProcess, this);
        ASSERT_EQ (jack_activate (keys), 0);
        ASSERT_EQ (jack_connect (keys, jack_port_name (keysOut), (jack->getClientName() + ":midi_in").toRawUTF8()), 0);
    }

    void TearDown() override
    {
        if (keys != nullptr)
            jack_client_close (keys);

        AudioThread::TearDown();
    }

    static bool serverRuns()
    {
        auto* probe = jack_client_open ("rt_probe", JackNoStartServer, nullptr);

        if (probe == nullptr)
            return false;

        jack_client_close (probe);
        return true;
    }

    static int keysProcess (jack_nframes_t numFrames, void* self)
    {
        auto& me = *static_cast<JackAudioThread*> (self);
        auto* buffer = jack_port_get_buffer (me.keysOut, numFrames);
        jack_midi_clear_buffer (buffer);

        static constexpr int bursts[] = { 0, 1, 2, 64, 0, 256, 1000, 3 };
        const auto count = bursts[me.keysPeriod++ % 8];

        for (int i = 0; i < count; ++i)
        {
            const auto note = static_cast<unsigned char> (36 + i % 48);
            const unsigned char event[] = { static_cast<unsigned char> (i % 2 == 0 ? 0x90 : 0x80), note, 90 };
            jack_midi_event_write (buffer, static_cast<jack_nframes_t> (i) * numFrames / static_cast<jack_nframes_t> (count), event, 3);
        }

        me.keysSent += count;
        return 0;
    }

    /** Counts what the audio thread does from now on, in every period that starts before endWatch. */
    void beginWatch()
    {
        takeCounts();
        LockedMutex ignored[32];
        takeLockedMutexes (ignored, 32);
        periodsBefore = jackPeriods.load();
        sentBefore = keysSent.load();
        watchingJack = true;
    }

    /** Ends the watch once the period under way has ended, which still counts whole; sets
        deviceBlocks and returns the MIDI events sent meanwhile. */
    long endWatch()
    {
        watchingJack = false;

        // Two periods' ends later, the one that may have been under way has ended.
        const auto ended = jackPeriodsEnded.load();
        EXPECT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return jackPeriodsEnded.load() >= ended + 2; })) << "no period ended";
        deviceBlocks = jackPeriods.load() - periodsBefore;
        return keysSent.load() - sentBefore;
    }

    long periodsBefore = 0, sentBefore = 0;
    jack_client_t* keys = nullptr;
    jack_port_t* keysOut = nullptr;
    int keysPeriod = 0;
    std::atomic<long> keysSent { 0 };
};

TEST_F (JackAudioThread, SteadyPlayOnJackWithMidiBurstsNeitherAllocatesNorBlocks)
{
    // Warm-up: a second, so that every buffer grown on first use has seen the largest burst.
    juce::Thread::sleep (1000);

    // Five seconds watched.
    beginWatch();
    juce::Thread::sleep (5000);
    const auto sent = endWatch();

    checkSteadyCounts();
    EXPECT_GT (deviceBlocks, 1000);
    EXPECT_GT (sent, 100000);
    EXPECT_EQ (holder->getNumDroppedMidiEvents(), 0);
    std::printf ("JACK: %ld periods, %ld MIDI events\n", deviceBlocks, sent);
    expectTakesKept();
}

// The server's period changes while MIDI bursts arrive: a shorter period, then one longer than the
// instrument was prepared for (handed over in pieces), then the first one again. Nothing on the
// audio thread allocates or blocks across the changes, and no event is lost.
TEST_F (JackAudioThread, PeriodChangesUnderMidiBurstsNeitherAllocateNorBlock)
{
    auto& manager = holder->deviceManager;
    const auto first = static_cast<int> (jack_get_buffer_size (keys));
    quillotron::test::runMessageLoopFor (1000);
    beginWatch();

    for (const int period : { 16, 8192, first })
    {
        EXPECT_EQ (jack_set_buffer_size (keys, static_cast<jack_nframes_t> (period)), 0) << period;

        // The device manager's account of the setup follows the device once it has heard.
        EXPECT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return manager.getAudioDeviceSetup().bufferSize == period; }))
            << "the setup still says " << manager.getAudioDeviceSetup().bufferSize << " frames, not " << period;

        const auto periodsAtChange = jackPeriods.load();
        EXPECT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return jackPeriods.load() > periodsAtChange + 20; }, 10000)) << period;
    }

    const auto sent = endWatch();

    checkSteadyCounts();
    EXPECT_GT (sent, 1000);
    EXPECT_EQ (holder->getNumDroppedMidiEvents(), 0);
    std::printf ("JACK with period changes: %ld periods, %ld MIDI events\n", deviceBlocks, sent);
}
} // namespace
