// Reading takes: files put together byte by byte, whole, cut as a crash leaves them, and corrupt.

#include "TakeBytes.h"
#include "TakeReader.h"

#include <gtest/gtest.h>

using namespace quillotron::test::takebytes;

namespace
{
// Checks the take reader against MIDI files assembled in memory and, at the end, on disk. Byte
// constants are joined into two tracks, one whose ticks are frames and one whose frames come from
// frame events, and beside them stand the events they must read as. A table of cases wraps, cuts
// or damages these tracks, and one test runs each case through readTake and compares either the
// error text or the events. Later tests reuse the tracks for the take's header values and for cuts
// at every length, so a changed track needs its expected events changed with it.
struct ExpectedEvent
{
    // Counted from the start of the take, not from the event before. It needs 64 bits: 24 hours at
    // 96 kHz is 8294400000 frames, more than 32 bits hold.
    std::int64_t frame;
    Bytes bytes;
};

// errorPart decides which half of a row counts. With text in it the reading must fail with an
// error containing that text, and events and cut are not looked at; when it is empty, both are
// compared with the take.
struct ReaderCase
{
    const char* name;
    Bytes file;
    /** Empty when the file is a take. */
    const char* errorPart = "";
    std::vector<ExpectedEvent> events = {};
    // A cut take is still a take: the reading succeeds and holds the whole events before the cut.
    bool cut = false;
};

// These constants must stay above the tracks that join them, because namespace constants in one
// file are initialised in the order they are declared. The SysEx is written from its 0xf0 to its
// 0xf7 without the length a MIDI file puts after the 0xf0, which is also the form a read event is
// compared in.
const Bytes noteOn { 0x90, 60, 100 }, noteOff { 0x80, 60, 0 }, bend { 0xe3, 0x12, 0x50 }, sustain { 0xb5, 64, 127 };
const Bytes program { 0xc2, 7 }, sysEx { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };

// 48 kHz at 120 BPM: 24000 ticks to the quarter, each a frame.
const Bytes framesOpening = takeOpening (48000, true, 500000, "/usr/lib/vst/Quillotron.so", "Quillotron-02", 3, 3);
// 96 kHz at 37 BPM: the division falls back to 960 and each event has its frame event.
const Bytes fallbackOpening = takeOpening (96000, false, 1621622, "/opt/vst/Quillotron.so");

// The first argument of played is the distance from the event before, so the frames are running
// sums: 0, 0 + 1 = 1, 1 + 0 = 1, 1 + 23999 = 24000, 24000 + 70000 = 94000 and 94001. The 0 puts
// two events on one frame, which must keep their order.
const Bytes framesTrack = join ({ framesOpening, played (0, noteOn), played (1, bend), played (0, sustain), played (23999, sysEx),
                                  played (70000, program), played (1, noteOff) });
// The ticks disagree with the frames on purpose of the check: at 960 ticks to a quarter of
// 1.621622 s a tick is about 162 frames, so 7 ticks would be about frame 1135, not 155723. A
// reader that worked frames out from ticks would fail here. The frame event comes first and
// carries the tick distance, and its event follows at distance 0.
const Bytes fallbackTrack = join ({ fallbackOpening, frameEvent (0, 0), played (0, noteOn), frameEvent (7, 155723), played (0, bend),
                                    frameEvent (0, 155723), played (0, sysEx), frameEvent (1200, 3000001), played (0, noteOff) });

const std::vector<ExpectedEvent> framesEvents { { 0, noteOn }, { 1, bend }, { 1, sustain }, { 24000, sysEx }, { 94000, program }, { 94001, noteOff } };
const std::vector<ExpectedEvent> fallbackEvents { { 0, noteOn }, { 155723, bend }, { 155723, sysEx }, { 3000001, noteOff } };

// Rows fall into three groups: whole takes, takes cut short, and files refused with an error. The
// line between the last two is whether the track's bytes run out. A SysEx whose length reaches
// past the track's end is a cut, while one that has all its bytes but does not end in 0xf7 is an
// error.
std::vector<ReaderCase> readerCases()
{
    const auto first = [] (const std::vector<ExpectedEvent>& events, size_t n) { return std::vector<ExpectedEvent> (events.begin(), events.begin() + (long) n); };
    // Drops the last n bytes; n must not exceed the size. With fallbackTrack, 4 removes the final
    // note-off and its one-byte delta, leaving its frame event alone, and 3 + 4 also takes 3 bytes
    // off that frame event. Both leave three whole events.
    const auto cutOff = [] (const Bytes& bytes, size_t n) { return Bytes (bytes.begin(), bytes.end() - (long) n); };
    // Takes the bytes by value, so the caller's stay as they were. The header case sets byte 6,
    // inside the length at bytes 4 to 7: 00 00 00 06 becomes 00 00 10 06, a header of 4102 bytes.
    const auto corrupt = [] (Bytes bytes, size_t index, std::uint8_t value) {
        bytes[index] = value;
        return bytes;
    };

    // Byte positions in the errors count from the start of the file, so they move if framesOpening
    // changes length. Its first following byte is 108, where the five-byte delta starts. In the
    // running status rows a note takes bytes 108 to 111 and the next delta 112, so the data byte
    // standing where a status belongs is 113. An end of track takes 4 bytes, which is why a track
    // length of framesTrack.size() + 4 is right and + 5 is one byte too long.
    return {
        { "ticks are frames", midiFile (24000, join ({ framesTrack, endOfTrack() })), "", framesEvents },
        { "frames from their frame events", midiFile (960, join ({ fallbackTrack, endOfTrack() })), "", fallbackEvents },
        { "bytes after the end of track are not read", midiFile (24000, join ({ framesTrack, endOfTrack(), played (0, noteOn) })), "", framesEvents },
        { "a chunk before the track is skipped",
          join ({ text ("MThd"), bigEndian (6, 4), bigEndian (0, 2), bigEndian (1, 2), bigEndian (24000, 2), text ("XFIH"), bigEndian (3, 4), { 1, 2, 3 }, text ("MTrk"), bigEndian (framesTrack.size() + 4, 4), framesTrack, endOfTrack() }),
          "", framesEvents },

        // The writer appends, then rewrites the track's length: a crash leaves a track that ends
        // where its length says, with or without an end of track, possibly inside an event.
        { "cut after a whole event", midiFile (24000, framesTrack), "", framesEvents, true },
        { "cut inside a channel message", midiFile (24000, cutOff (framesTrack, 1)), "", first (framesEvents, 5), true },
        { "cut inside a delta", midiFile (24000, join ({ framesTrack, { 0x81 } })), "", framesEvents, true },
        { "cut inside a SysEx", midiFile (960, cutOff (join ({ fallbackTrack, endOfTrack() }), 3 + 3 + 10 + 9)), "", first (fallbackEvents, 2), true },
        { "cut inside a frame event", midiFile (960, cutOff (fallbackTrack, 3 + 4)), "", first (fallbackEvents, 3), true },
        { "cut between a frame event and its event", midiFile (960, cutOff (fallbackTrack, 4)), "", first (fallbackEvents, 3), true },
        { "a SysEx longer than the rest of the track",
          midiFile (24000, join ({ framesTrack, { 0x00, 0xf0, 0x8f, 0xff, 0xff, 0x7f, 0x01 } })), "", framesEvents, true },
        { "the track's end inside its header events", midiFile (24000, cutOff (framesOpening, 2)), "", {}, true },

        { "empty", {}, "not a MIDI file" },
        { "not a MIDI file", text ("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0"), "not a MIDI file" },
        { "a header longer than the file", corrupt (midiFile (24000, {}), 6, 0x10), "header is cut or corrupt" },
        { "a MIDI file that is not a take", midiFile (480, join ({ meta (0, 0x51, bigEndian (500000, 3)), played (0, noteOn), endOfTrack() })), "not a take" },
        { "a header event after a tick", midiFile (24000, join ({ vlq (1), Bytes (framesOpening.begin() + 1, framesOpening.end()), endOfTrack() })), "not a take" },
        { "a played event before the header event", midiFile (24000, join ({ played (0, noteOn), framesTrack })), "not a take" },
        { "format 1", midiFile (24000, join ({ framesTrack, endOfTrack() }), -1, 1), "format 1" },
        { "SMPTE ticks", midiFile (0xe728, join ({ framesTrack, endOfTrack() })), "not parts of a quarter" },
        { "no track", cutOff (midiFile (24000, {}), 8), "without a track" },
        { "a track longer than the file", midiFile (24000, join ({ framesTrack, endOfTrack() }), (long long) framesTrack.size() + 5), "longer than the rest of the file" },
        { "a track of 4 GB", midiFile (24000, join ({ framesTrack, endOfTrack() }), 0xffffffffLL), "longer than the rest of the file" },
        { "a delta of five bytes", midiFile (24000, join ({ framesOpening, { 0x81, 0x80, 0x80, 0x80, 0x00 }, noteOn, endOfTrack() })), "bad variable-length number at byte 108" },
        { "a meta length of five bytes", midiFile (24000, join ({ framesOpening, { 0x00, 0xff, 0x01, 0xff, 0xff, 0xff, 0xff, 0x7f }, endOfTrack() })), "bad variable-length number" },
        { "running status", midiFile (24000, join ({ framesOpening, played (0, noteOn), { 0x10, 62, 100 }, endOfTrack() })), "running status at byte 113" },
        { "running status on the highest data byte", midiFile (24000, join ({ framesOpening, played (0, noteOn), { 0x00, 0x7f, 100 }, endOfTrack() })), "running status at byte 113" },
        { "a data byte with its top bit", midiFile (24000, join ({ framesOpening, played (0, { 0x90, 60, 0x90 }), endOfTrack() })), "cut short by a status byte" },
        { "a real-time message", midiFile (24000, join ({ framesOpening, played (0, { 0xf8 }), endOfTrack() })), "system message f8" },
        { "a SysEx without its end", midiFile (24000, join ({ framesOpening, played (0, { 0xf0, 0x7e, 0x01 }), endOfTrack() })), "SysEx without its end" },
        { "a SysEx in pieces", midiFile (24000, join ({ framesOpening, { 0x00, 0xf7, 0x02, 0x01, 0xf7 }, endOfTrack() })), "system message f7" },
        { "an event without its frame event", midiFile (960, join ({ fallbackOpening, frameEvent (0, 0), played (0, noteOn), played (3, noteOff), endOfTrack() })), "without its frame event" },
        { "frames going backwards", midiFile (960, join ({ fallbackOpening, frameEvent (0, 500), played (0, noteOn), frameEvent (1, 499), played (0, noteOff), endOfTrack() })), "earlier than the one before" },
        { "a frame a day into the take", midiFile (960, join ({ fallbackOpening, frameEvent (0, 96000ull * 86400 + 1), played (0, noteOn), endOfTrack() })), "24 hours" },
        { "a frame event of the wrong size", midiFile (960, join ({ fallbackOpening, meta (0, 0x7f, { 0x7d, 0x51, 0x46, 0, 0, 0, 1 }), played (0, noteOn), endOfTrack() })), "frame event of 7 bytes" },
        { "a header event of the wrong size", midiFile (24000, join ({ meta (0, 0x7f, { 0x7d, 0x51, 0x48, 0, 0, 0xbb, 0x80 }), endOfTrack() })), "header event of 7 bytes" },
        { "a flag of 2", midiFile (24000, join ({ headerEvent (48000, 2), endOfTrack() })), "flag of neither" },
        { "a rate of 0 Hz", midiFile (24000, join ({ headerEvent (0, 1), endOfTrack() })), "rate of 0 Hz" },
        { "a tempo of two bytes", midiFile (24000, join ({ headerEvent (48000, 1), meta (0, 0x51, { 1, 2 }), endOfTrack() })), "tempo event of 2 bytes" },
        { "a tempo of none", midiFile (24000, join ({ headerEvent (48000, 1), meta (0, 0x51, { 0, 0, 0 }), endOfTrack() })), "tempo event" },
        { "a time signature of 2/2^7", midiFile (24000, join ({ headerEvent (48000, 1), meta (0, 0x58, { 2, 7, 24, 8 }), endOfTrack() })), "time signature" },
    };
}

// Bytes as two-digit hex, so that a failed comparison prints readable messages: { 0x90, 60, 100 }
// gives "90 3c 64 ", with the space at the end.
std::string hexOf (const Bytes& bytes)
{
    std::string s;

    for (auto b : bytes)
        s += juce::String::toHexString ((int) b).paddedLeft ('0', 2).toStdString() + " ";

    return s;
}
} // namespace

TEST (TakeReader, ReadsEachEventAtItsFrameOrSaysWhyTheFileIsNoTake)
{
    for (const auto& c : readerCases())
    {
        // Names the row in the message of a failure, which would otherwise show only the shared
        // lines below.
        SCOPED_TRACE (c.name);
        const auto reading = quillotron::takes::readTake (c.file.data(), c.file.size());

        if (*c.errorPart != 0)
        {
            EXPECT_FALSE (reading.take.has_value());
            EXPECT_TRUE (reading.error.contains (c.errorPart)) << reading.error;
            // Without a take there is nothing to compare, and the code below dereferences it.
            continue;
        }

        ASSERT_TRUE (reading.take.has_value()) << reading.error;
        const auto& take = *reading.take;
        EXPECT_EQ (take.cut, c.cut);
        // Asserted, not expected: the loop indexes the take's events by the expected count and
        // would run past the end of a shorter list.
        ASSERT_EQ (take.events.size(), c.events.size());

        for (size_t i = 0; i < c.events.size(); ++i)
        {
            const auto& event = take.events[i];
            EXPECT_EQ (event.frame, c.events[i].frame) << "event " << i;
            // The event holds a size and the take finds its bytes, so this compares the exact
            // length as well as the content.
            EXPECT_EQ (hexOf (Bytes (take.dataOf (event), take.dataOf (event) + event.size)), hexOf (c.events[i].bytes)) << "event " << i;
        }
    }
}

TEST (TakeReader, ReadsTheRateTempoMetreInstrumentAndNameOfEachTiming)
{
    const auto framesFile = midiFile (24000, join ({ framesTrack, endOfTrack() }));
    const auto frames = quillotron::takes::readTake (framesFile.data(), framesFile.size());
    ASSERT_TRUE (frames.take.has_value()) << frames.error;
    EXPECT_EQ (frames.take->sampleRate, 48000.0);
    EXPECT_TRUE (frames.take->ticksAreFrames);
    EXPECT_EQ (frames.take->ticksPerQuarter, 24000);
    EXPECT_EQ (frames.take->microsecondsPerQuarter, 500000u);
    EXPECT_EQ (frames.take->timeSignatureNumerator, 3);
    // The file stores the denominator as a power of two, so the 3 given to takeOpening reads as
    // 2^3 = 8.
    EXPECT_EQ (frames.take->timeSignatureDenominator, 8);
    EXPECT_EQ (frames.take->instrumentPath, "/usr/lib/vst/Quillotron.so");
    EXPECT_EQ (frames.take->instanceName, "Quillotron-02");
    // One past the last event's frame: 94001 + 1.
    EXPECT_EQ (frames.take->getLengthInFrames(), 94002);

    const auto fallbackFile = midiFile (960, join ({ fallbackTrack, endOfTrack() }));
    const auto fallback = quillotron::takes::readTake (fallbackFile.data(), fallbackFile.size());
    ASSERT_TRUE (fallback.take.has_value()) << fallback.error;
    EXPECT_EQ (fallback.take->sampleRate, 96000.0);
    EXPECT_FALSE (fallback.take->ticksAreFrames);
    EXPECT_EQ (fallback.take->ticksPerQuarter, 960);
    EXPECT_EQ (fallback.take->microsecondsPerQuarter, 1621622u);
    // Not exactly 37, because the file holds whole microseconds: 60000000 / 1621622 is about
    // 36.99999.
    EXPECT_NEAR (fallback.take->getBeatsPerMinute(), 37.0, 1.0e-4);
    EXPECT_EQ (fallback.take->timeSignatureNumerator, 4);
    EXPECT_EQ (fallback.take->timeSignatureDenominator, 4);
    EXPECT_EQ (fallback.take->instrumentPath, "/opt/vst/Quillotron.so");
}

TEST (TakeReader, TextThatIsNotUtf8IsReadAsNone)
{
    // A Latin-1 path and name, as no take of ours has: the take reads, without them.
    const auto file = midiFile (24000, join ({ takeOpening (48000, true, 500000, "/opt/vst/Synth\xe9.so", "Basse\xe9"),
                                               played (0, { 0x90, 0x3c, 0x64 }), endOfTrack() }));
    const auto reading = quillotron::takes::readTake (file.data(), file.size());
    ASSERT_TRUE (reading.take.has_value()) << reading.error;
    // In UTF-8, 0xe9 opens a sequence of three bytes. In the path a full stop follows it and in
    // the name nothing does, so neither text is valid.
    EXPECT_TRUE (reading.take->instrumentPath.isEmpty());
    EXPECT_TRUE (reading.take->instanceName.isEmpty());
    EXPECT_EQ (reading.take->events.size(), 1u);
}

TEST (TakeReader, EveryCutOfATakeReadsUpToItsLastWholeEvent)
{
    // Cut at every byte of the track: the events read are always the first ones, whole.
    for (const auto& [division, track, expected] : { std::tuple { 24000, framesTrack, framesEvents }, std::tuple { 960, fallbackTrack, fallbackEvents } })
    {
        // The end of track is part of what gets cut, so the lengths also cover a track with all
        // its events but no complete end.
        const auto whole = join ({ track, endOfTrack() });
        size_t lastCount = 0;

        for (size_t length = 0; length <= whole.size(); ++length)
        {
            SCOPED_TRACE ("division " + std::to_string (division) + ", track cut to " + std::to_string (length) + " bytes");
            // The file is built anew around the shortened track, so the track's length agrees with
            // its bytes, unlike the table's rows where the length reaches past the file.
            const auto file = midiFile (division, Bytes (whole.begin(), whole.begin() + (long) length));
            const auto reading = quillotron::takes::readTake (file.data(), file.size());

            if (! reading.take.has_value())
            {
                EXPECT_TRUE (reading.error.contains ("not a take")) << reading.error;
                // Refusal is allowed only while the cut is too early for any event to have been
                // read. Once a shorter cut has given events, a longer one must not fail.
                EXPECT_EQ (lastCount, 0u);
                continue;
            }

            const auto& events = reading.take->events;
            ASSERT_LE (events.size(), expected.size());
            // One more byte may complete an event but must never lose one, so the count cannot
            // fall as the length grows.
            EXPECT_GE (events.size(), lastCount);
            lastCount = events.size();

            for (size_t i = 0; i < events.size(); ++i)
                EXPECT_EQ (events[i].frame, expected[i].frame);

            // Only the full length counts as uncut: with every event present, a track lacking even
            // the last byte of its end of track is still cut.
            EXPECT_EQ (reading.take->cut, length < whole.size());
        }

        // Guards against a reader that passes the checks above by returning too few events: the
        // last, uncut length must give them all.
        EXPECT_EQ (lastCount, expected.size());
    }
}

TEST (TakeReader, SaysWhatIsWrongWithAFileItCannotRead)
{
    const auto folder = juce::File::createTempFile ("takes");
    // createTempFile only picks an unused name, so the folder has to be made before files go into
    // it.
    ASSERT_TRUE (folder.createDirectory());

    const auto missing = quillotron::takes::readTakeFile (folder.getChildFile ("none.mid"));
    EXPECT_TRUE (missing.error.contains ("no file")) << missing.error;

    const auto notATake = folder.getChildFile ("notes.mid");
    ASSERT_TRUE (notATake.replaceWithText ("a shopping list"));
    const auto reading = quillotron::takes::readTakeFile (notATake);
    // Compared whole, unlike the other errors: readTakeFile's text starts with the file's name,
    // without its folder.
    EXPECT_EQ (reading.error, "notes.mid: not a take: not a MIDI file");

    const auto good = folder.getChildFile ("good.mid");
    const auto bytes = midiFile (24000, join ({ framesTrack, endOfTrack() }));
    ASSERT_TRUE (good.replaceWithData (bytes.data(), bytes.size()));
    EXPECT_EQ (quillotron::takes::readTakeFile (good).take->events.size(), framesEvents.size());

    folder.deleteRecursively();
}
