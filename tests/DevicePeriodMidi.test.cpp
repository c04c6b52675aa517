// MIDI that a device hands over at exact frames (as JACK's MIDI ports do) reaches a real VST 2
// plug-in at those frames, through the player and the block splitter, and the plug-in's own MIDI
// leaves at its frames. The fixture plug-in sounds a single 1.0 sample at each note-on's frame and
// echoes it as MIDI, so the device's output shows where every event arrived.

#include "HolderTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>

using namespace quillotron::test;

namespace
{
ScriptedDeviceSetup setupOf (int bufferSize, int devicePieces)
{
    auto setup = ScriptedDeviceSetup::outputsOnly (bufferSize);
    setup.devicePieceLength = devicePieces;
    return setup;
}

struct RecorderHolder
{
    explicit RecorderHolder (int bufferSize, int devicePieces = 0)
        : environment (setupOf (bufferSize, devicePieces))
    {
        ::setenv ("QUILLOTRON_PLUGIN_PATH", fixtureFile ("QuillotronTimeRecorder.so").getFullPathName().toRawUTF8(), 1);
        holder = std::make_unique<StandalonePluginHolder> (&settings, juce::Array<PluginInOuts> { PluginInOuts { 0, 2 } });
        device = ScriptedAudioDeviceType::getCurrentDevice();
    }

    /** The frames of channel 0 that sounded in the last block. */
    std::vector<int> clicks() const
    {
        std::vector<int> frames;
        const auto& out = device->getLastOutput();

        for (int i = 0; i < out.getNumSamples(); ++i)
            if (out.getSample (0, i) != 0.0f)
                frames.push_back (i);

        return frames;
    }

    HolderEnvironment environment;
    juce::PropertySet settings;
    std::unique_ptr<StandalonePluginHolder> holder;
    ScriptedAudioDevice* device = nullptr;
};

/** Note-ons at the offsets, on channels 1, 2 and 16 in turn. */
std::vector<PeriodEvent> noteOnsAt (const std::vector<int>& offsets)
{
    std::vector<PeriodEvent> events;

    for (size_t i = 0; i < offsets.size(); ++i)
        events.push_back ({ offsets[i], { static_cast<std::uint8_t> (0x90 | std::array<int, 3> { 0, 1, 15 }[i % 3]), static_cast<std::uint8_t> (i % 128), 100 } });

    return events;
}
} // namespace

TEST (DevicePeriodMidi, EveryEventArrivesAtItsOwnFrameWhateverPiecesTheBlockIsSplitInto)
{
    struct Case
    {
        int period, bufferSize;
        std::vector<int> offsets;
        int devicePieces = 0; // the device calls the period back in pieces of its own, as JACK's does after the period grew
    };

    const std::vector<Case> cases {
        { 16, 16, { 0, 1, 14, 15 } },
        { 64, 64, { 0, 1, 17, 63 } },
        { 256, 256, { 0, 100, 255 } },
        // Split: events at the first and last frame of pieces, and in the last, shorter piece.
        { 1024, 64, { 0, 63, 64, 65, 127, 128, 500, 1023 } },
        { 1000, 256, { 0, 255, 256, 511, 512, 767, 768, 999 } },
        { 4096, 100, { 99, 100, 4000, 4095 } },
        { 8192, 8192, { 0, 4095, 4096, 8191 } },
        { 8192, 16, { 0, 15, 16, 17, 8175, 8176, 8191 } },
        // Several events on one frame, and on every frame of a piece's edge.
        { 512, 128, { 127, 127, 128, 128, 129 } },
        // Called back in pieces by the device, and those split again or not.
        { 4096, 64, { 0, 63, 64, 65, 4031, 4032, 4095 }, 64 },
        { 8192, 100, { 0, 99, 100, 1023, 1024, 1025, 8191 }, 1024 },
        { 1000, 256, { 0, 255, 256, 999 }, 256 },
        { 8192, 16, { 0, 15, 16, 8191 }, 16 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("period " + std::to_string (c.period) + ", pieces of " + std::to_string (c.bufferSize) + ", called back in pieces of "
                      + std::to_string (c.devicePieces));
        RecorderHolder recorder (c.bufferSize, c.devicePieces);
        ASSERT_NE (recorder.device, nullptr);
        ASSERT_TRUE (recorder.device->processBlock (c.period));

        recorder.device->setNextPeriod (noteOnsAt (c.offsets));
        ASSERT_TRUE (recorder.device->processBlock (c.period));

        auto expected = c.offsets;
        expected.erase (std::unique (expected.begin(), expected.end()), expected.end());
        EXPECT_EQ (recorder.clicks(), expected);

        // The echo leaves at the same frames, in order, once per event.
        std::vector<int> sent;
        for (const auto& e : recorder.device->getMidiSent())
            sent.push_back (e.offset);

        EXPECT_EQ (sent, c.offsets);

        // Nothing lingers into the next period.
        ASSERT_TRUE (recorder.device->processBlock (c.period));
        EXPECT_TRUE (recorder.clicks().empty());
        EXPECT_EQ (recorder.holder->getNumDroppedMidiEvents(), 0);
    }
}

TEST (DevicePeriodMidi, AThousandEventsInOnePeriodAllArriveAndMoreThanTheBuffersHoldAreDroppedWholeAndCounted)
{
    RecorderHolder recorder (4096);
    ASSERT_NE (recorder.device, nullptr);
    ASSERT_TRUE (recorder.device->processBlock (4096));

    // 1,000 note-ons on 1,000 frames of one period.
    std::vector<int> offsets (1000);
    std::iota (offsets.begin(), offsets.end(), 0);
    for (auto& o : offsets)
        o *= 4;

    recorder.device->setNextPeriod (noteOnsAt (offsets));
    ASSERT_TRUE (recorder.device->processBlock (4096));
    EXPECT_EQ (recorder.clicks(), offsets);
    EXPECT_EQ (recorder.holder->getNumDroppedMidiEvents(), 0);

    // 9,000 three-byte events are more than the processor's MIDI buffer keeps room for; a SysEx
    // longer than that room can never fit. What does not fit is dropped whole and counted: every
    // event either arrives, at its frame, or is counted.
    auto events = noteOnsAt (std::vector<int> (9000, 7));
    std::vector<std::uint8_t> sysEx (70000, 0x11);
    sysEx.front() = 0xf0;
    sysEx.back() = 0xf7;
    events.insert (events.begin(), { 3, sysEx });

    recorder.device->setNextPeriod (events);
    ASSERT_TRUE (recorder.device->processBlock (4096));

    const auto dropped = recorder.holder->getNumDroppedMidiEvents();
    EXPECT_GT (dropped, 1);
    EXPECT_EQ (recorder.clicks(), std::vector<int> { 7 });

    // The echoes that fitted the device's output are whole notes at frame 7; the rest were counted.
    const auto& sent = recorder.device->getMidiSent();
    ASSERT_FALSE (sent.empty());
    for (const auto& e : sent)
    {
        EXPECT_EQ (e.offset, 7);
        EXPECT_EQ (e.bytes.size(), 3u);
    }

    const auto droppedOnTheWayIn = dropped - recorder.device->getNumDroppedMidiEvents();
    const auto arrived = 9001 - droppedOnTheWayIn;
    EXPECT_EQ (static_cast<int> (sent.size()) + recorder.device->getNumDroppedMidiEvents(), arrived);
}
