// A take rendered offline against the same performance played live: the real holder on the
// scripted device with the real instrument, and the render of a take file at other block sizes.

#include "HolderTestSupport.h"
#include "TakeFiles.h"
#include "TakePlayer.h"
#include "TakeRender.h"

#include <gtest/gtest.h>

using namespace quillotron::test;

namespace
{
constexpr double rate = 48000.0;

// Notes, bends, the pedal and the mod wheel on three channels, a SysEx among them; frames from the
// take's first event, anywhere.
const std::vector<PlayedEvent> performance {
    { 0, { 0x90, 60, 100 } },
    { 37, { 0x91, 64, 80 } },
    { 511, { 0xe0, 0x00, 0x50 } },
    { 700, { 0xb2, 64, 127 } },
    { 701, { 0x92, 67, 112 } },
    { 4001, { 0xe0, 0x00, 0x40 } },
    { 9000, { 0x80, 60, 0 } },
    { 9001, { 0xb1, 1, 96 } },
    { 12003, { 0x82, 67, 0 } },
    { 15000, { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 } },
    { 16383, { 0xe1, 0x7f, 0x7f } },
    { 20000, { 0xb2, 64, 0 } },
    { 20001, { 0x81, 64, 0 } },
};

/** The instrument moves its controls (the envelope's cutoff, the bend, the smoothed parameters)
    once every 16 frames, on a grid that starts at the first event after it fell silent; where
    blocks are cut does not move it. Events on that grid are one of the cases below. */
constexpr int controlStep = 16;

std::vector<PlayedEvent> onTheControlGrid (std::vector<PlayedEvent> events)
{
    for (auto& event : events)
        event.frame = event.frame / controlStep * controlStep;

    return events;
}

/** What the live instrument plays before the take, frames from the live start: notes on fresh and
    reused voices, a bend, the mod wheel and the pedal, then every controller back at rest (the take
    holds none of them) and every note up. */
const std::vector<PlayedEvent> earlierPlaying {
    { 100, { 0x90, 48, 90 } },
    { 333, { 0x90, 55, 70 } },
    { 1500, { 0xe0, 0x00, 0x70 } },
    { 2000, { 0xb0, 1, 100 } },
    { 2100, { 0xb0, 64, 127 } },
    { 3000, { 0x80, 48, 0 } },
    { 3001, { 0x90, 72, 127 } },
    { 9000, { 0x80, 55, 0 } },
    { 9500, { 0x90, 48, 60 } },
    { 15000, { 0xb0, 64, 0 } },
    { 15001, { 0x80, 48, 0 } },
    { 15002, { 0x80, 72, 0 } },
    { 16000, { 0xe0, 0x00, 0x40 } },
    { 16001, { 0xb0, 1, 0 } },
};

/** After earlier playing, the take's quiet spell: all up, nothing played, long past the release. */
constexpr int quietSpell = (int) (10 * rate);

/** Live, the take's first event falls inside the fourth device period of 256 frames. */
constexpr int liveStartAfterNothing = 1008;
constexpr int liveStartAfterPlaying = 16001 + quietSpell + 1008;

/** The program and the parameter that make the sound the live instrument plays. */
constexpr int soundProgram = 3;
constexpr int soundParameter = 2;
constexpr float soundValue = 0.35f;

/** Where the parameter stood for the earlier playing, when it was turned to soundValue just before
    the take: still gliding there when the take starts. */
constexpr float earlierValue = 0.8f;
constexpr int movedBeforeTheTake = 200;

enum class Before
{
    nothing,           // a new instance plays the take
    playing,           // the earlier playing, then the quiet spell
    playingAndTurning, // and the parameter turned a few milliseconds before the take
};

struct LivePerformance
{
    juce::AudioBuffer<float> output;
    juce::MemoryBlock sound, defaultSound;
    int start = 0; // the take's first frame in the output
};

/** The performance played through the real holder and instrument, period by period, each event at
    its frame in its period, as a device's MIDI ports hand it over. */
LivePerformance playLive (const std::vector<PlayedEvent>& events, int period = 256, Before before = Before::nothing)
{
    HolderEnvironment environment (ScriptedDeviceSetup::outputsOnly (period));
    juce::PropertySet settings;
    StandalonePluginHolder holder (&settings, { PluginInOuts { 0, 2 } });
    auto* device = ScriptedAudioDeviceType::getCurrentDevice();
    auto& instrument = *dynamic_cast<WrapperProcessor&> (*holder.processor).hostedPlugin;
    auto* parameter = instrument.getParameters()[soundParameter];

    LivePerformance live;
    live.start = before == Before::nothing ? liveStartAfterNothing : liveStartAfterPlaying;
    live.defaultSound = soundFileOf (instrument);
    instrument.setCurrentProgram (soundProgram);
    parameter->setValueNotifyingHost (before == Before::playingAndTurning ? earlierValue : soundValue);

    std::vector<PlayedEvent> played;

    if (before != Before::nothing)
        played = earlierPlaying;

    for (const auto& event : events)
        played.push_back ({ event.frame + live.start, event.bytes });

    const auto length = (int) (live.start + 20001 + 6 * rate);
    live.output.setSize (2, length);
    live.output.clear();
    live.sound = soundFileOf (instrument);

    for (int start = 0; start < length; start += period)
    {
        if (before == Before::playingAndTurning && start <= live.start - movedBeforeTheTake
            && live.start - movedBeforeTheTake < start + period)
        {
            parameter->setValueNotifyingHost (soundValue);
            live.sound = soundFileOf (instrument);
        }

        std::vector<PeriodEvent> periodEvents;

        for (const auto& event : played)
            if (event.frame >= start && event.frame < start + period)
                periodEvents.push_back ({ (int) event.frame - start, event.bytes });

        device->setNextPeriod (periodEvents);
        EXPECT_TRUE (device->processBlock (period));
        const auto& out = device->getLastOutput();

        for (int channel = 0; channel < 2; ++channel)
            live.output.copyFrom (channel, start, out, channel, 0, juce::jmin (period, length - start));
    }

    return live;
}

struct TakeFolder
{
    TakeFolder() { folder.createDirectory(); }
    ~TakeFolder() { folder.deleteRecursively(); }

    juce::File folder = juce::File::createTempFile ("takes");
};

/** The largest difference of the render from the live output, from the take's first frame, on
    either channel. */
float largestDifference (const juce::AudioBuffer<float>& render, const LivePerformance& live)
{
    float largest = 0.0f;
    const auto length = juce::jmin (render.getNumSamples(), live.output.getNumSamples() - live.start);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < length; ++i)
            largest = juce::jmax (largest, std::abs (render.getSample (channel, i) - live.output.getSample (channel, live.start + i)));

    return largest;
}

quillotron::takes::RenderResult render (const juce::File& take, int blockSize)
{
    quillotron::takes::RenderRequest request;
    request.take = take;
    request.instrument = instrumentFile();
    request.blockSize = blockSize;
    return quillotron::takes::renderTakeToFile (request);
}
} // namespace

// The render is the live output to within rounding, however live and render cut their blocks and
// whatever the live instrument played before the take's quiet spell. Both run the same code on the
// same numbers, so any difference beyond a float's last bits is a real one: the smallest musical
// fault here (a control step a frame off, a second oscillator at another phase, a smoother a
// fraction of a step from its target) moves the output by 1e-4 or more on a peak of 0.17.
TEST (TakeRender, MatchesTheLiveOutputWithinRoundingAtAnyBlockSizes)
{
    struct Case
    {
        const char* name;
        std::vector<PlayedEvent> events;
        int livePeriod;
        Before before;
        std::vector<int> blockSizes;
    };

    const Case cases[] = {
        { "events on the control grid", onTheControlGrid (performance), 256, Before::nothing, { 256, 16, 64, 1024, 4096 } },
        { "events anywhere", performance, 256, Before::nothing, { 256, 100, 1000, 37, 4096, 1 } },
        { "events anywhere, live in periods of 100", performance, 100, Before::nothing, { 256, 37, 7 } },
        { "after earlier playing and a quiet spell", performance, 256, Before::playing, { 256, 37, 4096 } },
        { "after earlier playing, live in periods of 333", performance, 333, Before::playing, { 100, 1 } },
        { "after earlier playing and a parameter turned before the take", performance, 256, Before::playingAndTurning, { 256, 37 } },
    };
    constexpr float tolerance = 1.0e-6f;

    for (const auto& c : cases)
    {
        const auto live = playLive (c.events, c.livePeriod, c.before);
        TakeFolder takes;

        for (const auto ticksAreFrames : { true, false })
        {
            const auto mid = takes.folder.getChildFile (ticksAreFrames ? "frames.mid" : "fallback.mid");
            ASSERT_TRUE (writeTake (mid, takeFileOf (c.events, (std::uint32_t) rate, ticksAreFrames), live.sound));

            for (const auto blockSize : c.blockSizes)
            {
                SCOPED_TRACE (std::string (c.name) + (ticksAreFrames ? ", ticks are frames" : ", frame events") + ", blocks of " + std::to_string (blockSize));
                const auto result = render (mid, blockSize);
                ASSERT_TRUE (result.error.isEmpty()) << result.error;

                const auto wav = readWav (result.output);
                EXPECT_EQ (wav.sampleRate, rate);
                EXPECT_EQ (wav.bitsPerSample, 32u);
                EXPECT_TRUE (wav.isFloat);
                ASSERT_EQ (wav.samples.getNumChannels(), 2);
                ASSERT_EQ (wav.samples.getNumSamples(), result.numFrames);
                EXPECT_GT (result.numFrames, 20001 + rate);
                EXPECT_LE (largestDifference (wav.samples, live), tolerance);
            }
        }
    }
}

TEST (TakeRender, PlaysTheTakesSoundFromTheFxpBesideIt)
{
    const auto events = onTheControlGrid (performance);
    const auto live = playLive (events);
    TakeFolder takes;
    const auto mid = takes.folder.getChildFile ("take.mid");

    // The instrument's sound at its start: the match is in the tests above; this is how far from it
    // the same take is with the sound the instrument starts with.
    ASSERT_TRUE (writeTake (mid, takeFileOf (events, (std::uint32_t) rate, true), live.defaultSound));
    const auto result = render (mid, 256);
    ASSERT_TRUE (result.error.isEmpty()) << result.error;
    EXPECT_GT (largestDifference (readWav (result.output).samples, live), 0.05f);
}

TEST (TakeRender, EndsASecondAfterTheSoundDiesAwayOrHalfAMinuteAfterTheTake)
{
    const auto events = onTheControlGrid (performance);
    const auto live = playLive (events);
    TakeFolder takes;
    const auto mid = takes.folder.getChildFile ("take.mid");
    ASSERT_TRUE (writeTake (mid, takeFileOf (events, (std::uint32_t) rate, true), live.sound));

    for (const auto blockSize : { 64, 4096 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blockSize));
        const auto result = render (mid, blockSize);
        ASSERT_TRUE (result.error.isEmpty()) << result.error;
        const auto wav = readWav (result.output);
        const auto length = wav.samples.getNumSamples();
        const auto second = (int) rate;
        const auto quiet = juce::Decibels::decibelsToGain (-90.0f);

        EXPECT_EQ (result.takeFrames, 20001);
        ASSERT_GT (length, result.takeFrames + second);

        // Its last second below -90 dBFS, the frame before it not; and live, nothing louder after it.
        EXPECT_LT (juce::jmax (wav.samples.getMagnitude (0, length - second, second), wav.samples.getMagnitude (1, length - second, second)), quiet);
        EXPECT_GE (juce::jmax (std::abs (wav.samples.getSample (0, length - second - 1)), std::abs (wav.samples.getSample (1, length - second - 1))), quiet);
        const auto liveAfter = live.output.getNumSamples() - live.start - length;
        ASSERT_GT (liveAfter, second);
        EXPECT_LT (juce::jmax (live.output.getMagnitude (0, live.start + length, liveAfter), live.output.getMagnitude (1, live.start + length, liveAfter)), quiet);
    }

    // A note held at the take's end never dies away: the tail ends after half a minute.
    ASSERT_TRUE (writeTake (mid, takeFileOf ({ { 0, { 0x90, 48, 100 } }, { 480, { 0x91, 55, 100 } } }, (std::uint32_t) rate, false), live.sound));
    const auto held = render (mid, 512);
    ASSERT_TRUE (held.error.isEmpty()) << held.error;
    EXPECT_EQ (held.numFrames, 481 + 30 * (int) rate);
    EXPECT_EQ (readWav (held.output).samples.getNumSamples(), held.numFrames);
}

// What the instrument is handed, as a fixture that writes it down sees it: each event in the block
// that holds its frame, at its place there, and the play-head at the take's tempo and metre.
TEST (TakeRender, HandsEachEventAtItsFrameInItsBlockWithThePlayHeadAtTheTakesTempo)
{
    TakeFolder takes;
    const auto record = takes.folder.getChildFile ("record.txt");
    ::setenv ("QUILLOTRON_FIXTURE_RECORD", record.getFullPathName().toRawUTF8(), 1);
    const auto fixture = fixtureFile ("QuillotronTimeRecorder.so");

    juce::MemoryBlock sound;
    {
        juce::String error;
        auto instrument = quillotron::takes::loadInstrumentForRender (fixture, rate, 100, error);
        ASSERT_NE (instrument, nullptr) << error;
        sound = soundFileOf (*instrument);
    }

    // Both sides of block edges, a frame apart, on four channels.
    const std::vector<PlayedEvent> events { { 0, { 0x90, 40, 100 } }, { 99, { 0x91, 41, 100 } }, { 100, { 0x92, 42, 100 } }, { 101, { 0x93, 43, 100 } }, { 101, { 0x80, 40, 0 } }, { 250, { 0x90, 44, 100 } }, { 1999, { 0x91, 45, 100 } }, { 2000, { 0xb2, 64, 127 } }, { 48000, { 0x81, 45, 0 } } };
    const auto mid = takes.folder.getChildFile ("take.mid");
    ASSERT_TRUE (writeTake (mid, takeFileOf (events, (std::uint32_t) rate, false, fixture.getFullPathName().toStdString(), 3, 3), sound));
    // The fixture keeps the file open from its first load: what the render adds comes after this.
    const auto recordedBefore = record.loadFileAsString().length();

    quillotron::takes::RenderRequest request;
    request.take = mid;
    request.blockSize = 100;
    const auto result = quillotron::takes::renderTakeToFile (request);
    ::unsetenv ("QUILLOTRON_FIXTURE_RECORD");
    ASSERT_TRUE (result.error.isEmpty()) << result.error;

    std::vector<PlayedEvent> handed;
    std::vector<PlayedEvent> blockEvents;
    std::int64_t blockStart = 0;

    for (const auto& line : juce::StringArray::fromLines (record.loadFileAsString().substring (recordedBefore)))
    {
        const auto fields = juce::StringArray::fromTokens (line, " ", "");

        if (fields[0] == "midi")
            handed.push_back ({ blockStart + fields[1].getIntValue(), { (std::uint8_t) fields[2].getIntValue(), (std::uint8_t) fields[3].getIntValue() } });

        if (fields[0] != "time")
            continue;

        SCOPED_TRACE (line);
        ASSERT_EQ (fields.size(), 9);
        EXPECT_EQ (fields[1], "0");
        EXPECT_EQ (fields[2].getLargeIntValue(), blockStart);
        EXPECT_EQ (fields[3], "37.000");
        EXPECT_EQ (fields[4], "3/8");
        EXPECT_NEAR (fields[5].getDoubleValue(), (double) blockStart / rate * 60.0e6 / 1621622.0 / 60.0, 1.0e-5);
        EXPECT_EQ (fields[7].getIntValue(), 100);
        EXPECT_EQ (fields[8], "4"); // offline
        blockStart += fields[7].getIntValue();
    }

    EXPECT_GE (blockStart, 48001);
    ASSERT_EQ (handed.size(), events.size());

    for (size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_EQ (handed[i].frame, events[i].frame) << i;
        EXPECT_EQ (handed[i].bytes[0], events[i].bytes[0]) << i;
        EXPECT_EQ (handed[i].bytes[1], events[i].bytes[1]) << i;
    }
}
