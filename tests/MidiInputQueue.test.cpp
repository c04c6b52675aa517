// The MIDI inputs' messages on the real holder and the scripted device: nothing that waited while
// the device was stopped, or too long for the audio thread, plays late; and no note the instrument
// was handed hangs, whether the device restarts, the queue is full or a message comes late.

#include "HolderTestSupport.h"

#include <gtest/gtest.h>

using namespace quillotron::test;

namespace
{
double now()
{
    return juce::Time::getMillisecondCounterHiRes() * 0.001;
}

/** The holder on a scripted device, playing a processor that keeps every message it is handed. */
struct QueueHolder
{
    explicit QueueHolder (int bufferSize)
        : environment (ScriptedDeviceSetup::outputsOnly (bufferSize)),
          holder (&settings, { PluginInOuts { 0, 2 } }),
          played (holder, recorder)
    {
    }

    void send (juce::MidiMessage message, double ageSeconds = 0.0)
    {
        message.setTimeStamp (now() - ageSeconds);
        holder.getMidiInputCallback().handleIncomingMidiMessage (nullptr, message);
    }

    /** Plays one block and returns the messages the processor was handed in it. */
    std::vector<juce::MidiMessage> playBlock()
    {
        recorder.midiReceived.clear();
        auto* device = ScriptedAudioDeviceType::getCurrentDevice();
        EXPECT_TRUE (device != nullptr && device->processBlock (device->getCurrentBufferSizeSamples()));
        return recorder.midiReceived;
    }

    HolderEnvironment environment;
    juce::PropertySet settings;
    StandalonePluginHolder holder;
    RecordingProcessor recorder;
    PlayedAsInstrument played;
};

std::vector<std::vector<juce::uint8>> bytesOf (const std::vector<juce::MidiMessage>& messages)
{
    std::vector<std::vector<juce::uint8>> bytes;

    for (const auto& m : messages)
        bytes.emplace_back (m.getRawData(), m.getRawData() + m.getRawDataSize());

    return bytes;
}

bool contains (const std::vector<juce::MidiMessage>& messages, const juce::MidiMessage& wanted)
{
    const auto all = bytesOf (messages);
    return std::find (all.begin(), all.end(), bytesOf ({ wanted }).front()) != all.end();
}

const auto sustainDown = juce::MidiMessage::controllerEvent (1, 64, 127);
const auto sustainUp = juce::MidiMessage::controllerEvent (1, 64, 0);
} // namespace

// A minute of a keyboard's aftertouch while the server is away: none of it plays when the device
// is back, nor a note struck meanwhile, and what the instrument held before is let up first.
TEST (MidiInputQueue, NothingThatCameWhileTheDeviceWasAwayPlaysAndWhatWasHeldIsLetUp)
{
    struct Case
    {
        const char* name;
        bool serverLost; // the device vanishes with its server, or the device manager closes it
    };

    for (const auto& c : { Case { "the server goes and comes back", true }, Case { "the device is closed and opened again", false } })
    {
        SCOPED_TRACE (c.name);
        QueueHolder q (4096);
        auto* device = ScriptedAudioDeviceType::getCurrentDevice();
        ASSERT_NE (device, nullptr);
        const auto name = device->getName();

        // Held from the input, and from the device's own MIDI port.
        q.send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        q.send (sustainDown);
        device->setNextPeriod ({ { 10, { 0x90, 62, 100 } } });
        ASSERT_EQ (q.playBlock().size(), 3u);

        if (c.serverLost)
        {
            ScriptedAudioDeviceType::setAvailable (name, false);
            device->vanish();
            q.holder.checkForLostDevice();
            ASSERT_EQ (q.holder.deviceManager.getCurrentAudioDevice(), nullptr);
        }
        else
        {
            q.holder.deviceManager.closeAudioDevice();
        }

        // The note-off and the pedal's release come while nothing plays; so does a new note.
        q.send (juce::MidiMessage::noteOff (1, 60));
        q.send (sustainUp);
        q.send (juce::MidiMessage::noteOn (1, 70, (juce::uint8) 100));

        for (int i = 0; i < 6000; ++i)
            q.send (juce::MidiMessage::channelPressureChange (1, i % 128), 60.0 - i * 0.01);

        if (c.serverLost)
        {
            ScriptedAudioDeviceType::setAvailable (name, true);
            q.holder.checkForLostDevice();
        }
        else
        {
            q.holder.deviceManager.restartLastAudioDevice();
        }

        ASSERT_NE (ScriptedAudioDeviceType::getCurrentDevice(), nullptr);
        EXPECT_EQ (bytesOf (q.playBlock()), bytesOf ({ juce::MidiMessage::noteOff (1, 60), juce::MidiMessage::noteOff (1, 62), sustainUp }));

        // Played from now on, and let up once only.
        q.send (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100));
        EXPECT_EQ (bytesOf (q.playBlock()), bytesOf ({ juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100) }));
        EXPECT_GT (q.holder.getNumStaleMidiMessages(), 0);
    }
}

// The audio thread late, as with a server that stalls: what waited longer than a few blocks is
// dropped, unless it lets up what the instrument holds.
TEST (MidiInputQueue, AMessageThatWaitedTooLongIsDroppedUnlessItLetsUpWhatIsHeld)
{
    struct Case
    {
        int bufferSize;
        juce::MidiMessage message;
        double ageMs;
        bool plays;
    };

    // Eight blocks are 683 ms at 4096 frames, 11 ms at 64, where no less than 50 ms counts.
    const std::vector<Case> cases {
        { 4096, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0.0, true },
        { 4096, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 400.0, true },
        { 4096, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 2000.0, false },
        { 4096, juce::MidiMessage::controllerEvent (1, 1, 90), 2000.0, false },
        { 4096, juce::MidiMessage::noteOff (1, 61), 2000.0, false },
        { 4096, juce::MidiMessage::noteOff (1, 60), 2000.0, true },
        { 4096, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), 2000.0, true },
        { 4096, sustainUp, 2000.0, true },
        { 4096, juce::MidiMessage::allNotesOff (1), 2000.0, true },
        { 4096, juce::MidiMessage::noteOff (2, 60), 2000.0, false },
        { 64, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 20.0, true },
        { 64, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 1000.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message.getDescription() + ", " + juce::String (c.ageMs) + " ms old, blocks of " + juce::String (c.bufferSize));
        QueueHolder q (c.bufferSize);

        q.send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        q.send (sustainDown);
        ASSERT_EQ (q.playBlock().size(), 2u);

        q.send (c.message, c.ageMs * 0.001);
        EXPECT_EQ (bytesOf (q.playBlock()), bytesOf (c.plays ? std::vector<juce::MidiMessage> { c.message } : std::vector<juce::MidiMessage> {}));
    }
}

// The audio thread stalls while a flood fills the queue: a note-on that finds it full is dropped,
// but the note-off and the pedal's release of what went through still get in, in their order.
TEST (MidiInputQueue, AFullQueueStillTakesWhatLetsUpANoteOrPedalThatWentThrough)
{
    QueueHolder q (4096);
    q.send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    q.send (sustainDown);
    ASSERT_EQ (q.playBlock().size(), 2u);

    // Struck before the flood, let up after it.
    q.send (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100));

    for (int i = 0; i < MidiInputQueue::capacity; ++i)
        q.send (juce::MidiMessage::channelPressureChange (1, i % 128));

    q.send (juce::MidiMessage::noteOn (1, 70, (juce::uint8) 100));
    q.send (juce::MidiMessage::noteOff (1, 70));
    q.send (juce::MidiMessage::noteOff (1, 61));
    q.send (juce::MidiMessage::noteOff (1, 60));
    q.send (sustainUp);

    const auto played = q.playBlock();
    EXPECT_GT (q.holder.getNumDroppedMidiEvents(), 0);
    EXPECT_FALSE (contains (played, juce::MidiMessage::noteOn (1, 70, (juce::uint8) 100)));

    ASSERT_GE (played.size(), 4u);
    EXPECT_EQ (bytesOf (played).front(), bytesOf ({ juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100) }).front());
    EXPECT_EQ (bytesOf ({ played.end() - 3, played.end() }), bytesOf ({ juce::MidiMessage::noteOff (1, 61), juce::MidiMessage::noteOff (1, 60), sustainUp }));

    // Room again once the next block has let go of what the last one read.
    q.playBlock();
    q.send (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100));
    EXPECT_TRUE (contains (q.playBlock(), juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100)));
}
