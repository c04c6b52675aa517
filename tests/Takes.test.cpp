// Takes: what the instrument is handed comes back from its take at the same frames, with the
// take's tempo and metre; a quiet spell cuts takes; the sound is a VST 2 program; the budget;
// where the takes go; a folder that cannot be written stops the keeping once.

#include "HolderTestSupport.h"
#include "MessageLoop.h"
#include "TakeReadBack.h"

#include <PluginLoading.h>
#include <TakeBudget.h>
#include <TakeFolder.h>
#include <TakeRecorder.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace
{
using quillotron::test::ReadTake;
using Bytes = std::vector<std::uint8_t>;

// Frames count from the start of play(), not from a take's first event. play() walks a list once
// with one forward index, so events must stand in ascending frame order. Two events may share a
// frame, and they then keep their order in the list.
struct PlayedEvent
{
    std::int64_t frame;
    Bytes bytes;
};

/** The play-head the device lends: a tempo and a metre. */
struct FixedPlayHead final : juce::AudioPlayHead
{
    double bpm = 120.0;
    int numerator = 4, denominator = 4;

    // Only the tempo and the metre are set; the other optional fields of the position stay empty.
    // The answer is the same for every block, so a take never sees a tempo change.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { numerator, denominator });
        return info;
    }
};

/** Plays the events through the hand-over as the audio thread does, in blocks of blockSize, up to
    endFrame. */
void play (quillotron::takes::TakeHandOver& handOver, const std::vector<PlayedEvent>& events, std::int64_t endFrame, int blockSize,
           double rate, juce::AudioPlayHead* playHead = nullptr, const std::function<void (juce::AudioBuffer<float>&, std::int64_t)>& fill = {})
{
    // One buffer serves all blocks. Its storage is reserved before the loop and clear() keeps it,
    // so adding a few short events to a block need not allocate.
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    juce::AudioBuffer<float> audio (2, blockSize);
    // Carried from block to block, so that each event is handed over once.
    size_t next = 0;

    // Whole blocks are played, so the last may run past endFrame: up to frame 193,005 in blocks of
    // 512 there are 377 blocks, which end at 193,024.
    for (std::int64_t start = 0; start < endFrame; start += blockSize)
    {
        midi.clear();

        while (next < events.size() && events[next].frame < start + blockSize)
        {
            // The buffer wants the place within the block. Frame 1005 in blocks of 64 falls into
            // the block that starts at 960, at offset 45.
            midi.addEvent (events[next].bytes.data(), (int) events[next].bytes.size(), (int) (events[next].frame - start));
            ++next;
        }

        // The events of a block go in before its samples, and both calls get the same rate.
        handOver.blockEventsFromAudioThread (midi, blockSize, playHead, rate);
        // Without a fill the samples handed over are silence, so tests that look only at events
        // need no sound.
        audio.clear();

        if (fill)
            fill (audio, start);

        handOver.blockSamplesFromAudioThread (audio, rate);

        // The writer's queue is fixed; a test plays faster than any device.
        while (handOver.events.getNumReady() > 128 * 1024 || handOver.samples.getNumReady() > 1024 * 1024)
            juce::Thread::sleep (1);
    }
}

// The order of the members matters. The folder is initialised from the temporary file, and the
// recorder is built on a reference to the instrument, so it is declared after it and would be
// destroyed before it. The environment comes first and so outlives them all.
struct Recording
{
    // An empty `where` means the temporary folder. A constructor cannot use ASSERT, so a failed
    // load leaves both the instrument and the recorder null; each test must check the instrument
    // before it reaches through the recorder.
    explicit Recording (quillotron::takes::TakeOptions options = {}, juce::File where = {})
        : folder (where == juce::File() ? temporary.getFile() : where)
    {
        instrument = quillotron::loadInstalledPlugin (quillotron::test::instrumentFile().getFullPathName());

        if (instrument != nullptr)
            recorder = std::make_unique<quillotron::takes::TakeRecorder> (*instrument, folder, "Bass", options);
    }

    ~Recording()
    {
        // The recorder goes before its folder is deleted, so that it no longer has files there to
        // write. Only the temporary folder is removed; a folder passed as `where` belongs to the
        // caller.
        recorder = nullptr;
        temporary.getFile().deleteRecursively();
    }

    /** Closes the open take and lets the message thread write what it was asked to. */
    void finish()
    {
        // From here on the recorder is null, so getHandOver() must not be called after finish().
        // The destructor's own reset then does nothing.
        recorder = nullptr;
        quillotron::test::runMessageLoopFor (50);
    }

    juce::Array<juce::File> takes (const char* pattern = "*.mid") const
    {
        auto files = folder.findChildFiles (juce::File::findFiles, false, pattern);
        // A directory search promises no order. Tests pick takes by index, so they rely on the
        // names sorting in the order in which the takes were played.
        files.sort();
        return files;
    }

    quillotron::test::HolderEnvironment environment;
    juce::TemporaryFile temporary;
    juce::File folder;
    std::unique_ptr<juce::AudioPluginInstance> instrument;
    std::unique_ptr<quillotron::takes::TakeRecorder> recorder;
};

/** A performance on several channels: notes, a bend, pressures, a program, the sustain pedal, a
    SysEx, and the clock and active sensing, which a take leaves out. */
std::vector<PlayedEvent> performanceFrom (std::int64_t first)
{
    // The longest gap runs from frame 1501 to 144,017: 142,516 frames, about 3.2 s at 44.1 kHz.
    // That is well short of the ten seconds of quiet that cut a take, so the whole performance
    // belongs in one file.
    return {
        { first + 0, { 0x90, 60, 100 } },
        { first + 0, { 0x91, 64, 80 } },
        { first + 1, { 0xb0, 64, 127 } },
        { first + 63, { 0xe2, 0x00, 0x40 } },
        { first + 64, { 0xf8 } },
        { first + 64, { 0x99, 36, 127 } },
        { first + 130, { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 } },
        { first + 131, { 0xc4, 5 } },
        { first + 200, { 0xd5, 48 } },
        { first + 201, { 0xa6, 60, 16 } },
        { first + 1000, { 0x80, 60, 0 } },
        { first + 1000, { 0x81, 64, 0 } },
        { first + 1001, { 0x89, 36, 0 } },
        { first + 1500, { 0xb0, 64, 0 } },
        { first + 1501, { 0xfe } },
        { first + 48000 * 3 + 17, { 0x9f, 70, 1 } },
        { first + 48000 * 3 + 18, { 0x8f, 70, 0 } },
    };
}
} // namespace

TEST (Takes, EveryEventComesBackAtItsFrameWithTheTakesTempoAndMetre)
{
    struct Case
    {
        double rate, bpm;
        int numerator, denominator, blockSize;
        // Frames in a quarter are rate * 60 / bpm: 48000 * 60 / 120 = 24,000, used as the ticks
        // directly. At 90 BPM the 32,000 frames are a whole number but the microseconds are not,
        // and the expected division is 960.
        int ticksPerQuarter;
        std::uint32_t microsecondsPerQuarter;
        // This changes only how time is written. Events are compared by frame in every case, even
        // at 96 kHz and 30 BPM, where one of the 960 ticks spans 200 frames.
        bool ticksAreFrames;
    };

    const Case cases[] = {
        { 48000.0, 120.0, 4, 4, 64, 24000, 500000, true },
        { 44100.0, 120.0, 3, 4, 100, 22050, 500000, true },
        { 96000.0, 30.0, 6, 8, 37, 960, 2000000, false }, // 192,000 ticks a quarter: too many
        { 48000.0, 90.0, 7, 8, 512, 960, 666667, false }, // 666,666.7 microseconds a quarter
        { 48000.0, 140.0, 5, 4, 1, 960, 428571, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.bpm) + " BPM, blocks of " + juce::String (c.blockSize));
        // Each case gets a recording and a folder of its own, which is why exactly one file can be
        // demanded below.
        Recording recording;
        ASSERT_NE (recording.instrument, nullptr);

        FixedPlayHead playHead;
        playHead.bpm = c.bpm;
        playHead.numerator = c.numerator;
        playHead.denominator = c.denominator;

        // Frame 1005 is no multiple of 64, 100, 37 or 512, so in those cases the first event lies
        // inside a block. A take that counted from the block's start would come back shifted, by
        // 45 frames for blocks of 64.
        const std::int64_t first = 1000 + 5; // the device has run a while
        const auto performance = performanceFrom (first);
        // Playing stops about a second or less after the last event, too soon for the quiet spell,
        // so it is finish() that closes this take.
        play (recording.recorder->getHandOver(), performance, first + 48000 * 4, c.blockSize, c.rate, &playHead);
        recording.finish();

        const auto files = recording.takes();
        ASSERT_EQ (files.size(), 1);
        EXPECT_EQ (files[0].getFileNameWithoutExtension().length(), 19) << files[0].getFileName();
        const auto take = quillotron::test::readTake (files[0]);
        ASSERT_TRUE (take.has_value());

        EXPECT_TRUE (take->hasTakeMark);
        EXPECT_EQ (take->rate, (std::uint32_t) c.rate);
        EXPECT_EQ (take->ticksAreFrames, c.ticksAreFrames);
        EXPECT_EQ (take->ticksPerQuarter, c.ticksPerQuarter);
        EXPECT_EQ (take->microsecondsPerQuarter, c.microsecondsPerQuarter);
        EXPECT_EQ (take->numerator, c.numerator);
        EXPECT_EQ (take->denominator, c.denominator);
        EXPECT_EQ (take->trackName, "Bass");
        EXPECT_EQ (take->instrumentText, "instrument: " + quillotron::test::instrumentFile().getFullPathName());
        // The order is checked as well as the presence: sequencer-specific data, text, track name,
        // tempo, time signature.
        EXPECT_EQ (take->openingMetaTypes, (std::vector<int> { 0x7f, 0x01, 0x03, 0x51, 0x58 }));

        std::vector<ReadTake::Event> expected;

        // Status bytes from 0xf8 up are the system real-time messages, here the clock and active
        // sensing. The SysEx starts with 0xf0 and stays, so 15 of the 17 events are expected.
        for (const auto& event : performance)
            if (event.bytes[0] < 0xf8)
                expected.push_back ({ event.frame - first, event.bytes });

        EXPECT_EQ (take->events, expected);
    }
}

// The quiet is counted in frames from the last event and does not cut while a note or a pedal is
// down. Each case plays a list and compares which events ended up in which file.
TEST (Takes, ATakeEndsAfterTheQuietSpellWithEveryNoteAndPedalUp)
{
    constexpr std::int64_t spell = 480000; // 10 s at 48 kHz

    struct Case
    {
        const char* what;
        std::vector<PlayedEvent> events;
        // Indices into events, one for each expected take. With { 0, 2 } the first take holds
        // events 0 and 1, and the second holds the rest.
        std::vector<size_t> firstEventOfEachTake;
    };

    // The first two cases differ by one frame: the second note comes at 480,009 or at 480,010
    // after a release at 10. Both frames lie in the same block of 480, so the cut has to be found
    // by frame and not by block. The last case holds program changes alone: a take needs no note
    // to begin.
    const Case cases[] = {
        { "a frame short of the spell", { { 0, { 0x90, 60, 90 } }, { 10, { 0x80, 60, 0 } }, { 10 + spell - 1, { 0x90, 62, 90 } }, { 20 + spell, { 0x80, 62, 0 } } }, { 0 } },
        { "the whole spell", { { 0, { 0x90, 60, 90 } }, { 10, { 0x80, 60, 0 } }, { 10 + spell, { 0x90, 62, 90 } }, { 20 + spell, { 0x80, 62, 0 } } }, { 0, 2 } },
        { "a note held through it", { { 0, { 0x90, 60, 90 } }, { 2 * spell, { 0x80, 60, 0 } } }, { 0 } },
        { "a note held on channel 16", { { 0, { 0x9f, 60, 90 } }, { 2 * spell, { 0x8f, 60, 0 } } }, { 0 } },
        { "a note-on of velocity 0 lets up", { { 0, { 0x95, 60, 90 } }, { 10, { 0x95, 60, 0 } }, { 10 + spell, { 0x90, 61, 9 } }, { 11 + spell, { 0x80, 61, 9 } } }, { 0, 2 } },
        { "the sustain pedal held through it", { { 0, { 0xb3, 64, 127 } }, { 2 * spell, { 0xb3, 64, 0 } } }, { 0 } },
        { "sostenuto held on channel 16", { { 0, { 0xbf, 66, 127 } }, { 2 * spell, { 0xbf, 66, 0 } } }, { 0 } },
        { "the soft pedal held", { { 0, { 0xb0, 67, 100 } }, { 2 * spell, { 0xb0, 67, 10 } } }, { 0 } },
        { "the pedal let up, then the spell", { { 0, { 0xb3, 64, 127 } }, { 5, { 0xb3, 64, 0 } }, { 5 + spell, { 0x90, 1, 1 } }, { 6 + spell, { 0x80, 1, 1 } } }, { 0, 2 } },
        { "three takes", { { 0, { 0xc0, 1 } }, { spell, { 0xc0, 2 } }, { 3 * spell, { 0xc0, 3 } } }, { 0, 1, 2 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Recording recording;
        ASSERT_NE (recording.instrument, nullptr);

        const auto last = c.events.back().frame;
        play (recording.recorder->getHandOver(), c.events, last + 480, 480, 48000.0);
        recording.finish();

        const auto files = recording.takes();
        // Fatal on a mismatch, because the loop below indexes the files by take.
        ASSERT_EQ ((size_t) files.size(), c.firstEventOfEachTake.size());

        for (size_t t = 0; t < c.firstEventOfEachTake.size(); ++t)
        {
            const auto take = quillotron::test::readTake (files[(int) t]);
            ASSERT_TRUE (take.has_value());
            const auto firstEvent = c.firstEventOfEachTake[t];
            // A take ends where the next one begins; the last runs to the end of the list.
            const auto endEvent = t + 1 < c.firstEventOfEachTake.size() ? c.firstEventOfEachTake[t + 1] : c.events.size();
            ASSERT_EQ (take->events.size(), endEvent - firstEvent);

            for (size_t e = firstEvent; e < endEvent; ++e)
            {
                // Each take counts from its own first event. In "the whole spell" the last
                // release, at 480,020, comes back at frame 10 of the second take, which began at
                // 480,010.
                EXPECT_EQ (take->events[e - firstEvent].frame, c.events[e].frame - c.events[firstEvent].frame);
                EXPECT_EQ (take->events[e - firstEvent].bytes, c.events[e].bytes);
            }
        }
    }
}

TEST (Takes, TheTakesSoundIsAVst2ProgramOfTheInstrumentsChunk)
{
    Recording recording;
    ASSERT_NE (recording.instrument, nullptr);

    // A sound that is not the one a fresh instance starts with.
    auto& parameters = recording.instrument->getParameters();
    ASSERT_GT (parameters.size(), 2);
    // Changed before anything is played, so that the take's first event already finds the new
    // sound.
    parameters[1]->setValueNotifyingHost (0.123f);
    parameters[2]->setValueNotifyingHost (0.789f);

    play (recording.recorder->getHandOver(), { { 0, { 0x90, 60, 90 } }, { 100, { 0x80, 60, 0 } } }, 480, 64, 48000.0);
    const auto fxp = [&] { return recording.takes ("*.fxp"); };
    // The recorder is still alive and far less than the spell has been played, so the program must
    // appear while the take is open. The message loop has to run for it to be written.
    ASSERT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return fxp().size() == 1; }));

    juce::MemoryBlock program;
    ASSERT_TRUE (fxp()[0].loadFileAsData (program));
    EXPECT_EQ (fxp()[0].getFileNameWithoutExtension(), recording.takes()[0].getFileNameWithoutExtension());

    const auto* bytes = static_cast<const std::uint8_t*> (program.getData());
    // The cast comes before the shift: a byte of 0x80 or more, promoted to a signed int, would
    // otherwise be shifted into the sign bit.
    const auto bigEndian = [&] (size_t at) { return (std::uint32_t) bytes[at] << 24 | (std::uint32_t) bytes[at + 1] << 16 | (std::uint32_t) bytes[at + 2] << 8 | bytes[at + 3]; };
    // The header takes 60 bytes, and the last field read from it covers bytes 56 to 59. Checking
    // the size first keeps these reads inside the data.
    ASSERT_GE (program.getSize(), (size_t) 60);
    EXPECT_EQ (std::string ((const char*) bytes, 4), "CcnK");
    // The size field leaves out the four bytes of the magic and its own four.
    EXPECT_EQ (bigEndian (4), program.getSize() - 8);
    EXPECT_EQ (std::string ((const char*) bytes + 8, 4), "FPCh");
    EXPECT_EQ (bigEndian (12), 1u); // the format's version
    EXPECT_EQ ((int) bigEndian (16), recording.instrument->getPluginDescription().uniqueId);
    EXPECT_EQ (bigEndian (56), program.getSize() - 60); // the chunk's size, then the chunk

    juce::MemoryBlock kept, fresh, loaded;
    recording.instrument->getStateInformation (kept);
    auto other = quillotron::loadInstalledPlugin (quillotron::test::instrumentFile().getFullPathName());
    ASSERT_NE (other, nullptr);
    other->getStateInformation (fresh);
    // Without this the last comparison would prove nothing: if a fresh instance already had the
    // same state, a load that did nothing would pass too.
    ASSERT_NE (fresh, kept);
    ASSERT_TRUE (juce::VSTPluginFormat::loadFromFXBFile (other.get(), program.getData(), program.getSize()));
    other->getStateInformation (loaded);
    EXPECT_EQ (loaded, kept);
}

TEST (Takes, TheAudioBeginsAtTheFirstEventAndRingsOnUntilItHasDiedAway)
{
    quillotron::takes::TakeOptions options;
    options.keepAudio = true;
    Recording recording (options);
    ASSERT_NE (recording.instrument, nullptr);

    // Each frame's sample says its frame, on the left; the right is its negative. The sound fades
    // to -88 dBFS, still sounding, for the second before soundEnd, and to -94 dBFS after it, dying
    // away 2 s after the take's end.
    const std::int64_t first = 1000 + 3, lastEvent = first + 48000, takeEnd = lastEvent + 480000, soundEnd = takeEnd + 96000;
    const auto fill = [&] (juce::AudioBuffer<float>& audio, std::int64_t start) {
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const auto frame = start + i;
            // The two low levels lie on either side of the limit for silence: 4.0e-5 must still
            // count as sound and 2.0e-5 must not.
            const auto value = frame < soundEnd - 48000 ? (float) frame / 1.0e7f : frame < soundEnd ? 4.0e-5f
                                                                                                    : 2.0e-5f;
            audio.setSample (0, i, value);
            audio.setSample (1, i, -value);
        }
    };

    // Three seconds of near silence follow the sound, so the one second that ends the audio passes
    // while blocks are still arriving.
    play (recording.recorder->getHandOver(), { { first, { 0x90, 60, 90 } }, { lastEvent, { 0x80, 60, 0 } } }, soundEnd + 48000 * 3, 128, 48000.0, nullptr, fill);
    ASSERT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return recording.takes ("*.wav").size() == 1; }));
    recording.finish();

    juce::WavAudioFormat wav;
    // The reader takes over the stream, hence release(); the `true` has the stream deleted if no
    // reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (recording.takes ("*.wav")[0].createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 48000.0);

    // A second of silence after the sound, no more: from the first block that is quiet throughout.
    const auto quietFrom = (soundEnd + 127) / 128 * 128;
    // The block from 624,896 still holds frames at the louder level up to 625,002, so it counts as
    // sounding. Quiet starts with the next block, at 625,024, and the length is 625,024 + 48,000 -
    // 1003 = 672,021 frames.
    EXPECT_EQ (reader->lengthInSamples, quietFrom + 48000 - first);

    juce::AudioBuffer<float> read (2, 1000);
    reader->read (&read, 0, 1000, 0, true, true);

    for (int i : { 0, 1, 999 })
    {
        // Sample 0 must be that of frame 1003, or 0.0001003. The block holding it starts at 896,
        // so its first 107 frames have to be left out.
        EXPECT_FLOAT_EQ (read.getSample (0, i), (float) (first + i) / 1.0e7f) << i;
        EXPECT_FLOAT_EQ (read.getSample (1, i), -(float) (first + i) / 1.0e7f) << i;
    }
}

TEST (Takes, AFolderThatCannotBeWrittenStopsTheKeepingOnceAndSaysSo)
{
    // Collects the log for counting. The lock guards the list because messages can come from
    // threads other than the one that runs the test.
    struct Lines final : juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock hold (lock);
            lines.add (message);
        }

        // Counts the lines that contain the text, not its occurrences, so a line that names a path
        // twice counts once.
        int count (const juce::String& text)
        {
            const juce::ScopedLock hold (lock);
            auto n = 0;

            for (const auto& line : lines)
                n += line.contains (text) ? 1 : 0;

            return n;
        }

        juce::CriticalSection lock;
        juce::StringArray lines;
    } log;

    // A plain file stands where the parent folder would be, so no folder can be created below it,
    // whatever rights the user has.
    juce::TemporaryFile blocker;
    ASSERT_TRUE (blocker.getFile().replaceWithText ("a file where the folder would be"));
    juce::Logger::setCurrentLogger (&log);

    {
        Recording recording ({}, blocker.getFile().getChildFile ("Bass"));
        ASSERT_NE (recording.instrument, nullptr);
        // The gap of 480,000 frames makes this two takes. With only one, a message repeated for
        // each take could not be told from a message given once.
        const std::vector<PlayedEvent> twoTakes { { 0, { 0x90, 60, 90 } }, { 10, { 0x80, 60, 0 } }, { 10 + 480000, { 0x90, 60, 90 } }, { 20 + 480000, { 0x80, 60, 0 } } };
        play (recording.recorder->getHandOver(), twoTakes, 30 + 480000, 480, 48000.0);
        recording.finish();

        // Nothing more is put once the keeping has stopped.
        EXPECT_EQ (recording.recorder, nullptr);
    }

    // JUCE keeps a plain pointer to the logger and does not own it, so it is taken off while log
    // still exists. The recording has closed by now, so its last messages are counted too.
    juce::Logger::setCurrentLogger (nullptr);
    EXPECT_EQ (log.count ("Takes are no longer kept"), 1);
    EXPECT_EQ (log.count (blocker.getFile().getChildFile ("Bass").getFullPathName()), 1);
}

TEST (Takes, TheBudgetRemovesTheOldestTakesFirstButNoneYoungerThanADay)
{
    // Read once and used both for the files' times and for the removal, so an age of 0.99 or 1.01
    // days does not drift across the limit while the test runs.
    const auto now = juce::Time::getCurrentTime();

    struct Take
    {
        const char* stem;
        double ageDays;
        int kilobytes; // split over the .mid and the .fxp
    };

    struct Case
    {
        const char* what;
        std::vector<Take> takes;
        int budgetKilobytes;
        std::vector<juce::String> kept;
    };

    // Three takes of 100 KB against a budget of 250: removing "a" leaves 200, which fits, so "b"
    // stays. It is listed before "a" there, so age must decide and not the order of creation. A
    // total equal to the budget removes nothing, and takes under a day old stay even at 200 KB
    // against 50.
    const Case cases[] = {
        { "within the budget", { { "a", 30, 100 }, { "b", 20, 100 } }, 200, { "a", "b" } },
        { "the oldest first", { { "b", 20, 100 }, { "a", 30, 100 }, { "c", 2, 100 } }, 250, { "b", "c" } },
        { "as many as it takes", { { "a", 30, 100 }, { "b", 20, 100 }, { "c", 2, 100 } }, 150, { "c" } },
        { "none younger than a day", { { "a", 30, 100 }, { "b", 0.99, 100 }, { "c", 0.5, 100 } }, 50, { "b", "c" } },
        { "a day and a bit is old enough", { { "a", 1.01, 100 }, { "b", 0.5, 100 } }, 150, { "b" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::TemporaryFile temporary;
        const auto folder = temporary.getFile();
        ASSERT_TRUE (folder.createDirectory().wasOk());

        for (const auto& take : c.takes)
        {
            const auto time = now - juce::RelativeTime::days (take.ageDays);

            for (const char* extension : { ".mid", ".fxp" })
            {
                const auto file = folder.getChildFile (juce::String (take.stem) + extension);
                // Half a kilobyte per unit for each of the two files: a take of 100 gets 51,200
                // bytes twice, 100 KB in all. The content plays no part, only size and time.
                juce::MemoryBlock bytes ((size_t) take.kilobytes * 512, true);
                ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
                // Set after the writing, which would otherwise leave the present time on the file.
                ASSERT_TRUE (file.setLastModificationTime (time));
            }
        }

        // Another file of the folder is no take.
        folder.getChildFile ("notes.txt").replaceWithText ("mine");

        quillotron::takes::removeOldTakes (folder, (juce::int64) c.budgetKilobytes * 1024, now);

        std::vector<juce::String> kept;

        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.mid"))
        {
            // A take is kept as a whole: a .mid that stays must still have its .fxp.
            EXPECT_TRUE (file.withFileExtension ("fxp").existsAsFile()) << file.getFileName();
            kept.push_back (file.getFileNameWithoutExtension());
        }

        // The search returns files in no fixed order, while the expected stems are listed
        // alphabetically.
        std::sort (kept.begin(), kept.end());
        EXPECT_EQ (kept, c.kept);
        EXPECT_TRUE (folder.getChildFile ("notes.txt").existsAsFile());
        folder.deleteRecursively();
    }
}

TEST (Takes, TheFolderIsTheDesktopsMusicFolderOrTheSessionsStorage)
{
    juce::TemporaryFile temporary;
    const auto home = temporary.getFile();
    const auto config = home.getChildFile ("config");
    ASSERT_TRUE (config.createDirectory().wasOk());

    struct Case
    {
        const char* what;
        juce::String userDirs; // the file's XDG_MUSIC_DIR line, if any
        juce::String environment;
        juce::String instance;
        // When set, it decides the folder: the takes go beside it, with .takes in place of
        // .settings, and the music folder is not used. When empty, the music folder counts.
        juce::File sessionFile;
        juce::File expected;
    };

    const auto session = home.getChildFile ("NSM Sessions/song/Quillotron.nHKLM");

    // The second case sets both sources, and the file's line wins over the environment's
    // /elsewhere. The environment counts only when the file has no music line, and ~/Music only
    // when both are missing.
    const Case cases[] = {
        { "the desktop's music folder", "XDG_MUSIC_DIR=\"$HOME/Musik\"", {}, "Quillotron", {}, home.getChildFile ("Musik/Quillotron takes/Quillotron") },
        { "an absolute folder", "XDG_MUSIC_DIR=\"" + home.getFullPathName() + "/Tunes\"", "/elsewhere", "Quillotron-01", {}, home.getChildFile ("Tunes/Quillotron takes/Quillotron-01") },
        { "the environment's, without the file's", {}, home.getFullPathName() + "/FromEnv", "Bass", {}, home.getChildFile ("FromEnv/Quillotron takes/Bass") },
        { "~/Music without either", {}, {}, "Bass", {}, home.getChildFile ("Music/Quillotron takes/Bass") },
        { "the session's storage", "XDG_MUSIC_DIR=\"$HOME/Musik\"", {}, "nHKLM", session.getSiblingFile ("Quillotron.nHKLM.settings"), session.getSiblingFile ("Quillotron.nHKLM.takes") },
    };

    // HOME is kept to be put back at the end. Meanwhile it points into the temporary folder, so
    // $HOME in the file and the ~/Music fallback both resolve there.
    const auto oldHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Written afresh for each case. With an empty userDirs the file still exists and has a
        // desktop line, so a file without a music entry is what gets tested.
        config.getChildFile ("user-dirs.dirs").replaceWithText ("# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n" + c.userDirs + "\n");

        // Set or removed every time, so that the value of one case does not reach the next: the
        // ~/Music case follows one that set it.
        if (c.environment.isNotEmpty())
            ::setenv ("XDG_MUSIC_DIR", c.environment.toRawUTF8(), 1);
        else
            ::unsetenv ("XDG_MUSIC_DIR");

        EXPECT_EQ (quillotron::takes::instanceTakesFolder (c.instance, c.sessionFile).getFullPathName(), c.expected.getFullPathName());
    }

    ::unsetenv ("XDG_MUSIC_DIR");
    ::unsetenv ("XDG_CONFIG_HOME");
    ::setenv ("HOME", oldHome.toRawUTF8(), 1);
    home.deleteRecursively();
}
