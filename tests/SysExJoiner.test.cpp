// Long SysEx messages that arrive in chunks reach the instrument whole, or are counted as lost;
// nothing else is held back.

#include <SysExJoiner.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using quillotron::SysExJoiner;

namespace
{
using Bytes = std::vector<std::uint8_t>;

struct Outcome
{
    std::vector<Bytes> handedOn;
    int dropped = 0;
};

// Each inner list is one period's events.
Outcome feed (SysExJoiner& joiner, const std::vector<std::vector<Bytes>>& periods)
{
    Outcome outcome;

    for (const auto& period : periods)
    {
        // Called before the period's first take(). The joiner outlives the loop pass, so a message
        // begun in one period can end in a later one.
        joiner.beginPeriod();
        // These keep pointers, not bytes, so a joined message overwritten by a later take() in the
        // same period would show up as wrong output.
        std::vector<SysExJoiner::Event> events;

        for (const auto& event : period)
        {
            const auto taken = joiner.take (event.data(), static_cast<int> (event.size()));
            // Added before the size check, so a loss counts even when the call hands nothing on.
            outcome.dropped += taken.dropped;

            if (taken.size > 0)
                events.push_back (taken);
        }

        // Read only once the period's events are all in, as the instrument does.
        for (const auto& e : events)
            outcome.handedOn.emplace_back (e.data, e.data + e.size);
    }

    return outcome;
}
} // namespace

TEST (SysExJoiner, JoinsChunksHandsOnEverythingElseAndCountsWhatIsLost)
{
    const Bytes noteOn { 0x90, 60, 100 }, clock { 0xf8 };
    const Bytes whole { 0xf0, 0x7e, 0x01, 0xf7 };
    const Bytes head { 0xf0, 0x41, 0x10 }, middle { 0x42, 0x12 }, tail { 0x40, 0xf7 };
    const Bytes joined { 0xf0, 0x41, 0x10, 0x42, 0x12, 0x40, 0xf7 };
    const Bytes otherHead { 0xf0, 0x43 }, otherTail { 0x01, 0xf7 };
    const Bytes otherJoined { 0xf0, 0x43, 0x01, 0xf7 };

    struct Case
    {
        const char* name;
        std::vector<std::vector<Bytes>> periods;
        std::vector<Bytes> handedOn;
        int dropped;
    };

    // A joined message takes the place of its last chunk, which is why the clock comes out ahead
    // of it in the three-period case. In the cut-short case the note ends the SysEx, and the tail
    // that follows is neither handed on nor counted again, so dropped is 1, not 2.
    const std::vector<Case> cases {
        { "plain messages and whole SysEx pass as they came", { { noteOn, whole, clock } }, { noteOn, whole, clock }, 0 },
        { "chunks in one period", { { head, middle, tail } }, { joined }, 0 },
        { "chunks over three periods, a clock between them", { { head }, { clock, middle }, { tail, noteOn } }, { clock, joined, noteOn }, 0 },
        { "two chunked messages in one period both stay whole", { { head, middle, tail, otherHead, otherTail } }, { joined, otherJoined }, 0 },
        { "a message before the end cuts the SysEx short; its rest goes too", { { head, middle, noteOn, tail } }, { noteOn }, 1 },
        { "a new SysEx before the end", { { head, otherHead }, { otherTail } }, { otherJoined }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new joiner for each case keeps an unfinished message from leaking into the next.
        SysExJoiner joiner;
        const auto outcome = feed (joiner, c.periods);
        EXPECT_EQ (outcome.handedOn, c.handedOn);
        EXPECT_EQ (outcome.dropped, c.dropped);
    }
}

TEST (SysExJoiner, AMessageLongerThanItHoldsIsDroppedWholeAndTheNextOneJoins)
{
    // Both feeds below share this joiner, since the second checks that it recovers from the first.
    SysExJoiner joiner;
    Bytes head (1000, 0x11);
    head[0] = 0xf0;
    const Bytes chunk (1000, 0x22), tail { 0x33, 0xf7 };

    std::vector<Bytes> period { head };

    // Integer division rounds down, so the extra chunk takes the total past capacity whatever its
    // value: a capacity of 2500 would give three chunks, 3000 bytes, besides the head.
    for (int i = 0; i < SysExJoiner::capacity / 1000 + 1; ++i)
        period.push_back (chunk);

    period.push_back (tail);
    const auto tooLong = feed (joiner, { period });
    EXPECT_TRUE (tooLong.handedOn.empty());
    // The loss is counted per message, not per chunk refused.
    EXPECT_EQ (tooLong.dropped, 1);

    const auto next = feed (joiner, { { Bytes { 0xf0, 0x01 }, Bytes { 0x02, 0xf7 } } });
    // Stops the test here if nothing was handed on, before the index below.
    ASSERT_EQ (next.handedOn.size(), 1u);
    EXPECT_EQ (next.handedOn[0], (Bytes { 0xf0, 0x01, 0x02, 0xf7 }));
}
