// The MIDI inputs' messages on the real holder and the scripted device: nothing that waited while
// the device was stopped, or too long for the audio thread, plays late; and no note the instrument
// was handed hangs, whether the device restarts, the queue is full or a message comes late.

#include "FrequencyOf.h"
#include "HolderTestSupport.h"

#include <gtest/gtest.h>

using namespace quillotron::test;

namespace
{
// The inputs' clock, which the tests set: seconds.
std::atomic<double> clockNow { 1000.0 };

double testClock() noexcept
{
    return clockNow.load();
}

constexpr double rate = 48000.0;

/** The holder on a scripted device, playing a processor that keeps every message it is handed,
    with the inputs' clock in the test's hands. */
struct QueueHolder
{
    explicit QueueHolder (int bufferSize) : QueueHolder (ScriptedDeviceSetup::outputsOnly (bufferSize)) {}

    explicit QueueHolder (const ScriptedDeviceSetup& setup)
        : environment (setup),
          holder (&settings, { PluginInOuts { 0, 2 } }),
          played (holder, recorder)
    {
        clockNow = 1000.0;
        inputs().setClockForTesting (&testClock);
    }

    ~QueueHolder() { inputs().setClockForTesting (nullptr); }

    MidiInputQueue& inputs() { return dynamic_cast<MidiInputQueue&> (holder.getMidiInputCallback()); }

    /** The message arrives `ageSeconds` before the next block plays, stamped by its input with
        `ownStamp` (as JUCE's ALSA input would), which must not matter. Send in the order of arrival. */
    void send (juce::MidiMessage message, double ageSeconds = 0.0, double ownStamp = 0.0)
    {
        const auto blockTime = clockNow.load();
        clockNow = blockTime - ageSeconds;
        message.setTimeStamp (ownStamp);
        holder.getMidiInputCallback().handleIncomingMidiMessage (nullptr, message);
        clockNow = blockTime;
    }

    /** Plays one device block and returns the messages the processor was handed in it, each
        stamped with its frame in the block. */
    std::vector<juce::MidiMessage> playBlock (int numSamples = 0)
    {
        recorder.midiReceived.clear();
        recorder.framesBefore = 0;
        auto* device = ScriptedAudioDeviceType::getCurrentDevice();
        EXPECT_TRUE (device != nullptr && device->processBlock (numSamples > 0 ? numSamples : device->getCurrentBufferSizeSamples()));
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

std::vector<int> framesOf (const std::vector<juce::MidiMessage>& messages)
{
    std::vector<int> frames;

    for (const auto& m : messages)
        frames.push_back (juce::roundToInt (m.getTimeStamp()));

    return frames;
}

bool contains (const std::vector<juce::MidiMessage>& messages, const juce::MidiMessage& wanted)
{
    const auto all = bytesOf (messages);
    return std::find (all.begin(), all.end(), bytesOf ({ wanted }).front()) != all.end();
}

juce::MidiMessage sysExOf (int size)
{
    std::vector<juce::uint8> body (static_cast<size_t> (size - 2));

    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<juce::uint8> (i % 128);

    return juce::MidiMessage::createSysExMessage (body.data(), static_cast<int> (body.size()));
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

        // Held from the input, and from the device's own MIDI port: at the edges of what can be held
        // too, the lowest and the highest note, the first and the last channel, the last pedal.
        q.send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        q.send (sustainDown);
        q.send (juce::MidiMessage::noteOn (2, 0, (juce::uint8) 100));
        q.send (juce::MidiMessage::noteOn (16, 127, (juce::uint8) 100));
        q.send (juce::MidiMessage::controllerEvent (16, 69, 127));
        device->setNextPeriod ({ { 10, { 0x90, 62, 100 } } });
        ASSERT_EQ (q.playBlock().size(), 6u);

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
        EXPECT_EQ (bytesOf (q.playBlock()), bytesOf ({ juce::MidiMessage::noteOff (1, 60), juce::MidiMessage::noteOff (1, 62), sustainUp,
                                                       juce::MidiMessage::noteOff (2, 0), juce::MidiMessage::noteOff (16, 127),
                                                       juce::MidiMessage::controllerEvent (16, 69, 0) }));

        // Played from now on, and let up once only.
        q.send (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100));
        EXPECT_EQ (bytesOf (q.playBlock()), bytesOf ({ juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100) }));
        EXPECT_GT (q.holder.getNumStaleMidiMessages(), 0);
    }
}

// A message plays a period after it arrived. One that would play later than that by more than 50 ms
// is too late, whatever the period and however it is split; late, it is dropped unless it lets up
// what the instrument holds or brings the instrument up to date.
TEST (MidiInputQueue, AMessageTooLateIsDroppedUnlessItLetsUpWhatIsHeldOrBringsTheInstrumentUpToDate)
{
    struct Case
    {
        int period, devicePieces, splitPieces;
        juce::MidiMessage message;
        double lateFrames; // beyond the period
        bool plays;
    };

    const auto noteOn = juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100);
    const auto limit = 0.05 * rate;
    const auto longAgo = 2.0 * rate;

    const std::vector<Case> cases {
        // The limit, a frame either side of it, at short and long periods, whole or in pieces.
        { 4096, 0, 4096, noteOn, limit - 1, true },
        { 4096, 0, 4096, noteOn, limit + 1, false },
        { 64, 0, 64, noteOn, limit - 1, true },
        { 64, 0, 64, noteOn, limit + 1, false },
        { 4096, 64, 64, noteOn, limit - 1, true },
        { 4096, 64, 64, noteOn, limit + 1, false },
        { 4096, 0, 64, noteOn, limit - 1, true },
        { 4096, 0, 64, noteOn, limit + 1, false },
        { 8192, 16, 16, noteOn, limit - 1, true },
        // Lets up what is held: a note of channel 1, the pedal, all notes of the channel.
        { 4096, 0, 4096, juce::MidiMessage::noteOff (1, 60), longAgo, true },
        { 4096, 0, 4096, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), longAgo, true },
        { 4096, 0, 4096, juce::MidiMessage::allNotesOff (1), longAgo, true },
        { 4096, 0, 4096, juce::MidiMessage::noteOff (1, 61), longAgo, false },
        { 4096, 0, 4096, juce::MidiMessage::noteOff (2, 60), longAgo, false },
        // The state of the channel, and SysEx, still arrive; what only counts at its time does not.
        { 4096, 0, 4096, juce::MidiMessage::controllerEvent (1, 1, 90), longAgo, true },
        { 4096, 0, 4096, sustainUp, longAgo, true },
        { 4096, 0, 4096, juce::MidiMessage::pitchWheel (16, 0), longAgo, true },
        { 4096, 0, 4096, juce::MidiMessage::channelPressureChange (2, 40), longAgo, true },
        { 4096, 0, 4096, juce::MidiMessage::programChange (1, 5), longAgo, true },
        { 4096, 0, 4096, sysExOf (64), longAgo, true },
        { 4096, 0, 4096, juce::MidiMessage::aftertouchChange (1, 60, 30), longAgo, false },
        { 4096, 0, 4096, juce::MidiMessage::midiClock(), longAgo, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message.getDescription() + ", " + juce::String (c.lateFrames) + " frames late, period " + juce::String (c.period)
                      + " called back in pieces of " + juce::String (c.devicePieces) + ", split into " + juce::String (c.splitPieces));
        auto setup = ScriptedDeviceSetup::outputsOnly (c.splitPieces);
        setup.devicePieceLength = c.devicePieces;
        QueueHolder q (setup);

        q.send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        q.send (sustainDown);
        ASSERT_EQ (q.playBlock (c.period).size(), 2u);

        q.send (c.message, (c.period + c.lateFrames) / rate);
        const auto played = q.playBlock (c.period);
        EXPECT_EQ (bytesOf (played), bytesOf (c.plays ? std::vector<juce::MidiMessage> { c.message } : std::vector<juce::MidiMessage> {}));

        // Whatever plays late plays at the first frame.
        if (c.plays && ! played.empty())
        {
            EXPECT_EQ (framesOf (played).front(), 0);
        }
    }
}

// A message keeps its distance from the end of the period it plays in: it plays a period after
// it arrived, on every frame of a period however the period is split, its pieces' edges included.
TEST (MidiInputQueue, EveryMessageIsPlacedAPeriodAfterItArrivedInEveryPieceOfThePeriod)
{
    struct Case
    {
        int period, devicePieces, splitPieces;
    };

    const std::vector<Case> cases {
        { 16, 0, 16 },
        { 256, 0, 256 },
        { 4096, 64, 64 },
        { 4096, 0, 64 },
        { 1000, 256, 256 },
        { 8192, 1024, 100 },
        { 8192, 0, 8192 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("period " + juce::String (c.period) + " called back in pieces of " + juce::String (c.devicePieces) + ", split into "
                      + juce::String (c.splitPieces));
        auto setup = ScriptedDeviceSetup::outputsOnly (c.splitPieces);
        setup.devicePieceLength = c.devicePieces;
        QueueHolder q (setup);
        q.playBlock (c.period);

        // Frames to play at: the first and last of the period, and each side of each piece's edge.
        std::vector<int> frames { 0 };
        const auto piece = c.devicePieces > 0 ? c.devicePieces : c.splitPieces;

        for (int edge = piece; edge < c.period; edge += piece)
            for (const auto frame : { edge - 1, edge })
                if (frame > frames.back())
                    frames.push_back (frame);

        if (frames.back() != c.period - 1)
            frames.push_back (c.period - 1);

        // Note numbers tell which is which; channels 1, 2 and 16 take turns.
        std::vector<juce::MidiMessage> sent;

        for (size_t i = 0; i < frames.size(); ++i)
        {
            const auto channel = std::array<int, 3> { 1, 2, 16 }[i % 3];
            sent.push_back (juce::MidiMessage::noteOn (channel, static_cast<int> (i % 128), (juce::uint8) 100));
            q.send (sent.back(), (c.period - 1 - frames[i]) / rate);
        }

        const auto played = q.playBlock (c.period);
        EXPECT_EQ (bytesOf (played), bytesOf (sent));
        EXPECT_EQ (framesOf (played), frames);
        EXPECT_EQ (q.recorder.eventsOutsideTheirBlock, 0);
        EXPECT_EQ (q.holder.getNumStaleMidiMessages(), 0);
    }
}

// The server's period grows and shrinks while the musician plays (PipeWire from 64 to 8,192 frames
// and back, jack_bufsize): the device calls a long period back in pieces of the one it started
// with. Every message plays a period after it arrived, in each period, none dropped.
TEST (MidiInputQueue, AsThePeriodGrowsAndShrinksEveryMessageIsPlacedAPeriodAfterItArrived)
{
    auto setup = ScriptedDeviceSetup::outputsOnly (64);
    setup.devicePieceLength = 64;
    QueueHolder q (setup);
    q.playBlock (64);

    for (const auto period : { 64, 4096, 16, 8192, 256, 64, 1024 })
    {
        SCOPED_TRACE ("a period of " + juce::String (period));
        const std::vector<int> frames { 0, period / 3, period / 2, period - 1 };
        std::vector<juce::MidiMessage> sent;

        for (size_t i = 0; i < frames.size(); ++i)
        {
            sent.push_back (juce::MidiMessage::noteOn (static_cast<int> (1 + i * 5), 60 + static_cast<int> (i), (juce::uint8) 100));
            q.send (sent.back(), (period - 1 - frames[i]) / rate);
        }

        const auto played = q.playBlock (period);
        EXPECT_EQ (bytesOf (played), bytesOf (sent));
        EXPECT_EQ (framesOf (played), frames);
        clockNow = clockNow.load() + period / rate;
    }

    EXPECT_EQ (q.holder.getNumStaleMidiMessages(), 0);
}

// JUCE's ALSA input stamps with a 32-bit millisecond counter, which wraps after 49.7 days of
// uptime, and stamps a SysEx with the time of its first byte. Every message is aged from its
// arrival by one clock instead.
TEST (MidiInputQueue, EveryMessageIsAgedFromItsArrivalWhateverItsInputStampedItWith)
{
    constexpr double wrapSeconds = 4294967296.0 * 0.001;

    struct Case
    {
        const char* name;
        double clockSeconds;
        juce::MidiMessage message;
        double ownStampBeforeArrival; // seconds; the wrapped counter shows as a stamp in the future
    };

    const auto noteOn = juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100);
    const auto alsaStamp = [] (double seconds) { return static_cast<std::uint32_t> (static_cast<std::uint64_t> (seconds * 1000.0)) * 0.001; };

    // 4,104 bytes at 31,250 baud, ten bits a byte: 1.31 s from its first byte to its last.
    const auto dump = sysExOf (4104);
    const auto dinSeconds = 4104 * 10 / 31250.0;

    const std::vector<Case> cases {
        { "a second before the counter wraps", wrapSeconds - 1.0, noteOn, 0.0 },
        { "a second after it wraps", wrapSeconds + 1.0, noteOn, 0.0 },
        { "a month after it wraps", wrapSeconds + 30 * 86400.0, noteOn, 0.0 },
        { "a SysEx dump at DIN pace", 1000.0, dump, dinSeconds },
        { "a SysEx dump at DIN pace after the counter wraps", wrapSeconds + 1.0, dump, dinSeconds },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QueueHolder q (256);
        clockNow = c.clockSeconds;
        q.playBlock();

        // Arrived 100 frames before the block.
        const auto arrival = c.clockSeconds - 100 / rate;
        q.send (c.message, 100 / rate, alsaStamp (arrival - c.ownStampBeforeArrival));

        const auto played = q.playBlock();
        EXPECT_EQ (bytesOf (played), bytesOf ({ c.message }));
        EXPECT_EQ (framesOf (played), std::vector<int> { 255 - 100 });
        EXPECT_EQ (q.holder.getNumStaleMidiMessages(), 0);
    }
}

// A stall of 500 ms while the musician moves the bend wheel back to the centre, turns the mod
// wheel, changes program and sets the bend range, strikes a note and lets go of one held before:
// the note struck is not started late, and the instrument is where the keyboard is before the
// next note, on every channel.
TEST (MidiInputQueue, AfterAStallTheInstrumentIsWhereTheKeyboardIs)
{
    using M = juce::MidiMessage;

    for (const auto channel : { 1, 2, 16 })
    {
        SCOPED_TRACE ("channel " + juce::String (channel));
        const auto other = channel == 16 ? 1 : 16;
        QueueHolder q (64);
        constexpr int period = 256;

        q.send (M::noteOn (channel, 60, (juce::uint8) 100));
        q.send (M::pitchWheel (channel, 16383));
        ASSERT_EQ (q.playBlock (period).size(), 2u);

        // Sent during the stall, oldest first, ages from 500 ms on down to 60 ms: all late.
        std::vector<M> stall {
            M::pitchWheel (other, 0),
            M::controllerEvent (channel, 0, 1), // bank select, then the program of that bank
            M::programChange (channel, 5),
            M::controllerEvent (channel, 101, 0), // RPN 0 (bend range): 12 semitones
            M::controllerEvent (channel, 100, 0),
            M::controllerEvent (channel, 6, 12),
            M::controllerEvent (channel, 101, 0), // RPN 1 (fine tuning): centre
            M::controllerEvent (channel, 100, 1),
            M::controllerEvent (channel, 6, 64),
            M::noteOn (channel, 64, (juce::uint8) 100),
            M::noteOff (channel, 64),
            M::noteOn (channel, 67, (juce::uint8) 100),
            M::noteOff (channel, 60),
        };

        for (int bend = 16000; bend >= 8192; bend -= 400)
        {
            stall.push_back (M::pitchWheel (channel, bend));
            stall.push_back (M::controllerEvent (channel, 1, (16000 - bend) / 100));
        }

        stall.push_back (M::pitchWheel (channel, 8192));

        for (size_t i = 0; i < stall.size(); ++i)
            q.send (stall[i], 0.5 - 0.44 * static_cast<double> (i) / static_cast<double> (stall.size()));

        // Struck after the stall, in time.
        const auto next = M::noteOn (channel, 72, (juce::uint8) 100);
        q.send (next, 10 / rate);

        const std::vector<M> expected {
            M::pitchWheel (other, 0),
            M::controllerEvent (channel, 0, 1),
            M::programChange (channel, 5),
            M::controllerEvent (channel, 101, 0),
            M::controllerEvent (channel, 100, 0),
            M::controllerEvent (channel, 6, 12),
            M::controllerEvent (channel, 101, 0),
            M::controllerEvent (channel, 100, 1),
            M::controllerEvent (channel, 6, 64),
            M::noteOff (channel, 60),
            M::controllerEvent (channel, 1, (16000 - 8400) / 100),
            M::pitchWheel (channel, 8192),
            next,
        };

        const auto played = q.playBlock (period);
        EXPECT_EQ (bytesOf (played), bytesOf (expected));
        auto frames = std::vector<int> (expected.size() - 1, 0);
        frames.push_back (period - 1 - 10);
        EXPECT_EQ (framesOf (played), frames);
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

// The Quillotron instrument itself, after the stall above: the bend wheel, at +2 semitones before
// it, was let back to the centre during it, and the next note sounds at the wheel's pitch, A4.
TEST (MidiInputQueue, AfterAStallWithTheBendWheelMovedTheNextNoteSoundsAtTheWheelsPitch)
{
    HolderEnvironment environment (ScriptedDeviceSetup::outputsOnly (256));
    juce::PropertySet settings;
    StandalonePluginHolder holder (&settings, { PluginInOuts { 0, 2 } });
    auto& inputs = dynamic_cast<MidiInputQueue&> (holder.getMidiInputCallback());
    clockNow = 1000.0;
    inputs.setClockForTesting (&testClock);
    auto* device = ScriptedAudioDeviceType::getCurrentDevice();
    ASSERT_NE (device, nullptr);

    const auto arrive = [&] (const juce::MidiMessage& message, double ageSeconds) {
        const auto now = clockNow.load();
        clockNow = now - ageSeconds;
        holder.getMidiInputCallback().handleIncomingMidiMessage (nullptr, message);
        clockNow = now;
    };
    std::vector<float> sound;
    const auto play = [&] (int blocks) {
        for (int i = 0; i < blocks; ++i)
        {
            ASSERT_TRUE (device->processBlock (256));
            clockNow = clockNow.load() + 256 / rate;
            const auto& out = device->getLastOutput();
            sound.insert (sound.end(), out.getReadPointer (0), out.getReadPointer (0) + 256);
        }
    };

    arrive (juce::MidiMessage::pitchWheel (1, 16383), 0.0);
    play (20);

    // Half a second with no period, the wheel let back meanwhile.
    for (int value = 16383, i = 0; value > 8192; value -= 512, ++i)
        arrive (juce::MidiMessage::pitchWheel (1, value), 0.5 - i * 0.02);

    arrive (juce::MidiMessage::pitchWheel (1, 8192), 0.06);
    arrive (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0.0);
    sound.clear();
    play (140);

    // After the attack and the wheel's glide, half a second of steady tone.
    ASSERT_GE (sound.size(), 19200u + 14400u);
    const auto pitch = frequencyOf (sound.data() + 19200, 14400, rate);
    // The instrument's detuned oscillators read as 440.9 Hz here; the wheel a sixteenth of its way
    // short of the centre (+0.125 semitone) would be 443.2 Hz, where it was before the stall 493.9.
    EXPECT_NEAR (pitch, 440.0, 440.0 * 0.005);
    inputs.setClockForTesting (nullptr);
}
