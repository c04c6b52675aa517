// The position the instrument reads: JACK's transport with and without a timebase master, and
// the steady song of a device without a transport.

#include <HostPlayHead.h>

#include <gtest/gtest.h>

using quillotron::HostPlayHead;
using quillotron::TransportSnapshot;

TEST (HostPlayHead, ReportsTheTransportOrASteadySongAt120InFourFour)
{
    TransportSnapshot master;
    master.playing = true;
    master.frame = 96000;
    master.hasBarsAndBeats = true;
    master.beatsPerMinute = 140.0;
    master.beatsPerBar = 3;
    master.beatType = 4;
    master.bar = 5;
    master.quarterNotesAtBarStart = 12.0;
    master.quarterNotes = 13.5;

    TransportSnapshot rollingWithoutMaster;
    rollingWithoutMaster.playing = true;
    rollingWithoutMaster.frame = 48000;

    TransportSnapshot stoppedWithoutMaster;
    stoppedWithoutMaster.frame = 777;

    struct Case
    {
        const char* name;
        const TransportSnapshot* transport;
        int offset;
        bool playing;
        std::int64_t samples;
        double bpm;
        int numerator, denominator;
        double ppq, barStart;
    };

    // 1,000 frames have been played before the block: the steady song's position.
    const std::vector<Case> cases {
        { "master", &master, 0, true, 96000, 140.0, 3, 4, 13.5, 12.0 },
        { "master, a piece 480 frames in", &master, 480, true, 96480, 140.0, 3, 4, 13.5 + 0.01 * 140.0 / 60.0, 12.0 },
        { "rolling, no master: runs on from where the song was", &rollingWithoutMaster, 0, true, 1000, 120.0, 4, 4, 1000.0 / 48000.0 * 2.0, 0.0 },
        { "stopped, no master: the position counts on", &stoppedWithoutMaster, 0, false, 1000, 120.0, 4, 4, 1000.0 / 48000.0 * 2.0, 0.0 },
        { "no transport", nullptr, 0, false, 1000, 120.0, 4, 4, 1000.0 / 48000.0 * 2.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostPlayHead playHead;
        playHead.prepare (48000.0);
        playHead.beginBlock (nullptr, 0);
        playHead.endBlock (1000);

        playHead.beginBlock (c.transport, c.offset);
        const auto position = playHead.getPosition();
        ASSERT_TRUE (position.hasValue());

        EXPECT_EQ (position->getIsPlaying(), c.playing);
        EXPECT_EQ (*position->getTimeInSamples(), c.samples);
        EXPECT_DOUBLE_EQ (*position->getBpm(), c.bpm);
        EXPECT_EQ (position->getTimeSignature()->numerator, c.numerator);
        EXPECT_EQ (position->getTimeSignature()->denominator, c.denominator);
        EXPECT_NEAR (*position->getPpqPosition(), c.ppq, 1.0e-9);
        EXPECT_NEAR (*position->getPpqPositionOfLastBarStart(), c.barStart, 1.0e-9);
    }
}

// Without a master, starting and stopping the transport moves the song on from where it was, never
// back to the transport's frame and forth again, nor when the transport stands still for a period
// as it starts rolling; a locate while rolling is followed.
TEST (HostPlayHead, WithoutAMasterThePositionRunsOnAcrossStartsAndStops)
{
    struct Block
    {
        bool rolling;
        std::int64_t transportFrame;
        std::int64_t expected;
    };

    const std::vector<Block> blocks {
        { false, 0, 0 }, { false, 0, 512 }, // stopped: counts on
        { true, 0, 1024 },
        { true, 512, 1536 },    // started at the transport's 0
        { true, 96000, 97024 }, // located while rolling
        { false, 96512, 97536 },
        { false, 96512, 98048 }, // stopped
        { true, 96512, 98560 },  // started again
        { true, 96512, 99072 },  // the transport stood still for a period: runs on
        { true, 97024, 99584 },
        { true, 0, 2560 }, // located back while rolling: followed
    };

    HostPlayHead playHead;
    playHead.prepare (48000.0);

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        SCOPED_TRACE ("block " + std::to_string (i));
        TransportSnapshot transport;
        transport.playing = blocks[i].rolling;
        transport.frame = blocks[i].transportFrame;

        playHead.beginBlock (&transport, 0);
        EXPECT_EQ (*playHead.getPosition()->getTimeInSamples(), blocks[i].expected);
        EXPECT_EQ (playHead.getPosition()->getIsPlaying(), blocks[i].rolling);
        playHead.endBlock (512);
    }
}
