// Keeps takes: the take writer's thread. Everything here runs on that thread but the constructor,
// the destructor and writeSoundOnMessageThread.

#include "TakeRecorder.h"
#include "TakeFolder.h"
#include "TestEvents.h"

#include <cstring>
#include <iostream>

namespace quillotron::takes
{
namespace
{
/** Below -90 dBFS for a second, a take's sound has died away. */
constexpr float silenceLevel = 3.1623e-5f;
constexpr double silenceSeconds = 1.0;
/** However long the instrument rings on, a take's audio ends this long after its last event's
    quiet spell. */
constexpr double tailBoundSeconds = 30.0;
} // namespace

// The thread starts in the body, once the members it works with are built; run uses the folder and
// the options at once.
TakeRecorder::TakeRecorder (juce::AudioPluginInstance& instrumentToKeep, const juce::File& takesFolder, const juce::String& name, const TakeOptions& optionsToUse)
    : juce::Thread ("Take writer"),
      instrument (instrumentToKeep),
      folder (takesFolder),
      instanceName (name),
      instrumentPath (instrumentToKeep.getPluginDescription().fileOrIdentifier),
      options (optionsToUse),
      handOver (optionsToUse.keepAudio)
{
    startThread();
}

// notify wakes the thread from its wait, and stopThread gives it up to ten seconds for the last
// pass, which closes the files.
TakeRecorder::~TakeRecorder()
{
    signalThreadShouldExit();
    notify();
    stopThread (10000);
}

// Makes room before the first take, then works in passes. The last pass comes after the loop, so
// what was handed over since the previous one is still written.
void TakeRecorder::run()
{
    removeOverBudget();

    while (! threadShouldExit())
    {
        wait (passIntervalMs);
        pass (false);
    }

    pass (true);
}

// One round of the writer: events first, then audio, then the closing or appending that the time
// calls for. With ending set it takes the remaining audio whatever its frame, and closes both
// files even if the sound still rings.
void TakeRecorder::pass (bool ending)
{
    if (soundFailed.load())
        stopKeeping (soundProblem);

    if (stopped)
        return;

    // Read once, before the queues are emptied. A count read later could let in audio whose events
    // arrived after the event loop was done, and the take would open too late for it.
    const auto handedOver = handOver.getFramesHandedOver();

    HandedBlock events;

    while (! stopped && handOver.events.peek (events))
    {
        eventBytes.resize (events.bodyBytes);
        handOver.events.take<HandedBlock> ((int) events.bodyBytes, eventBytes.data());

        // A body is a row of records: two 16-bit numbers, the event's place in the block and its
        // size, then its bytes. A three-byte note takes 7 bytes, so the next record begins at 7.
        // Such places need not be aligned, hence the memcpy.
        for (size_t at = 0; ! stopped && at + 4 <= eventBytes.size();)
        {
            std::uint16_t place[2];
            std::memcpy (place, eventBytes.data() + at, sizeof (place));
            at += sizeof (place);

            HandedEvent event { events.frame + place[0], events.sampleRate, events.bpm, place[1], events.numerator, events.denominator };

            // A record that claims more bytes than are left ends this body; the following blocks
            // are still read.
            if (at + event.numBytes > eventBytes.size())
                break;

            handleEvent (event, eventBytes.data() + at, handedOver);
            at += event.numBytes;
        }
    }

    HandedSamples block;

    // Only blocks whose events have all been seen: a take opens before its first block's audio.
    while (! stopped && handOver.samples.peek (block) && (ending || block.frame < handedOver))
    {
        const auto bodyBytes = block.numSamples * block.numChannels * (int) sizeof (float);

        // The block's head is there but not yet all of its samples, so it stays in the queue for
        // the next pass.
        if (handOver.samples.getNumReady() < (int) sizeof (block) + bodyBytes)
            break;

        // The tail is counted from the take's end, however late the writer looks.
        if (midi != nullptr && cutter.hasEndedBy (block.frame, takeRate))
            closeTake();

        sampleBytes.resize ((size_t) (block.numSamples * block.numChannels));
        handOver.samples.take<HandedSamples> (bodyBytes, sampleBytes.data());
        handleSamples (block, sampleBytes.data());
    }

    if (stopped)
        return;

    // Measured against the frames handed over, not the last event, so a take closes in silence
    // with no further event to trigger it.
    if (midi != nullptr && (ending || cutter.hasEndedBy (handedOver, takeRate)))
        closeTake();
    else if (midi != nullptr && juce::Time::getMillisecondCounter() - lastAppendMs >= (std::uint32_t) appendIntervalMs)
        appendTake();

    if (ending)
        closeAudio();

    if (const auto dropped = handOver.takeDroppedEvents())
        juce::Logger::writeToLog ("Takes: " + juce::String (dropped) + " events came faster than the take writer could keep them, and are not in the take");

    if (const auto dropped = handOver.takeDroppedBlocks())
        juce::Logger::writeToLog ("Takes: " + juce::String (dropped) + " blocks of audio came faster than the take writer could keep them; they are silent in the take");
}

// Closes before it opens: the old take has to be gone when the cutter judges this event. The event
// that opens a take is also the first one written to it. When opening failed, midi is null and the
// event is let go.
void TakeRecorder::handleEvent (const HandedEvent& event, const std::uint8_t* data, std::int64_t handedOver)
{
    // A quiet spell ends the take even when the writer looks late; a new rate begins a new take.
    if (midi != nullptr && (cutter.hasEndedBy (event.frame, takeRate) || event.sampleRate != takeRate))
        closeTake();

    if (cutter.add (event.frame, data, event.numBytes))
        openTake (event, handedOver);

    if (midi != nullptr)
        midi->add (event.frame, data, event.numBytes);
}

void TakeRecorder::openTake (const HandedEvent& event, std::int64_t handedOver)
{
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
    {
        stopKeeping ("cannot make the folder " + folder.getFullPathName());
        return;
    }

    // There is one wav at a time, so the previous take's audio ends here even if it is still
    // ringing.
    closeAudio();

    // The take is named after the moment its first event was played, not the moment the writer got
    // to it: 24000 frames behind at 48000 Hz is half a second ago. The event may be newer than
    // handedOver, hence the floor at 0.
    const auto secondsAgo = event.sampleRate > 0.0 ? (double) juce::jmax<std::int64_t> (0, handedOver - event.frame) / event.sampleRate : 0.0;
    const auto stem = takeStemFor (folder, juce::Time::getCurrentTime() - juce::RelativeTime::seconds (secondsAgo));

    TakeStart start;
    start.firstFrame = event.frame;
    start.sampleRate = event.sampleRate;
    start.bpm = event.bpm;
    start.numerator = event.numerator;
    start.denominator = event.denominator;
    start.instrumentPath = instrumentPath;
    start.instanceName = instanceName;

    juce::String error;
    midiFile = folder.getChildFile (stem + ".mid");
    midi = TakeMidiFile::create (midiFile, start, error);

    if (midi == nullptr)
    {
        stopKeeping (error);
        return;
    }

    takeRate = event.sampleRate;
    takeFirstFrame = event.frame;
    lastAppendMs = juce::Time::getMillisecondCounter();
    // Only noted here. The file is made in handleSamples, as the number of channels comes with the
    // first block.
    wavWanted = handOver.keepsSamples;
    wavFile = folder.getChildFile (stem + ".wav");
    tell ("take-opened", midiFile);

    // The sound is asked for where the instrument's state is asked for: on the message thread.
    juce::MessageManager::callAsync ([weak = self, file = folder.getChildFile (stem + ".fxp")] {
        if (auto* recorder = weak.get())
            recorder->writeSoundOnMessageThread (file);
    });
}

// Needs an open take. MIDI and audio are written together, so after a crash both reach about as
// far. If either fails, keeping stops for both.
void TakeRecorder::appendTake()
{
    juce::String error;

    if (! midi->append (error) || (wav != nullptr && ! wav->append (error)))
    {
        stopKeeping (error);
        return;
    }

    lastAppendMs = juce::Time::getMillisecondCounter();
    tell ("take-written", midiFile, midi->getNumEventsWritten());
}

void TakeRecorder::closeTake()
{
    appendTake();

    // A failed append has already cleared midi, which the next line would use.
    if (stopped)
        return;

    tell ("take-closed", midiFile, midi->getNumEventsWritten());
    midi = nullptr;
    cutter.end();

    // The audio rings on until it has died away.
    inTail = wav != nullptr;
    // A take that closed before any audio came must not get a file from later blocks.
    wavWanted = false;
    // The last moment for the tail, in the running frame count: the quiet spell that ended the
    // take, plus the bound, after its last event.
    tailEndsBy = cutter.getLastEventFrame() + (std::int64_t) ((quietSpellSeconds + tailBoundSeconds) * takeRate);
    quietFrames = 0;

    // With a tail still to come, handleSamples does this once the audio is closed.
    if (! inTail)
        removeOverBudget();
}

// Puts a block at its place in the take's audio. If the take begins at frame 1000 and the block
// covers 512 to 1024, the file is made now and the block's first 488 frames are left out, so that
// the first sample falls on the first event.
void TakeRecorder::handleSamples (const HandedSamples& block, const float* channels)
{
    const auto blockEnd = block.frame + block.numSamples;

    if (wav == nullptr && wavWanted && midi != nullptr && blockEnd > takeFirstFrame)
    {
        juce::String error;
        wav = TakeWavFile::create (wavFile, block.sampleRate, block.numChannels, error);
        wavWanted = false;

        if (wav == nullptr)
        {
            stopKeeping (error);
            return;
        }
    }

    if (wav == nullptr)
        return;

    // Where the file has got to, in the running count that block.frame uses too.
    const auto nextFrame = takeFirstFrame + wav->getNumFrames();

    if (block.frame > nextFrame)
        wav->addSilence (block.frame - nextFrame); // blocks the queue could not take

    // After a gap the difference is negative and becomes 0, so the whole block is added. A block
    // that lies entirely before nextFrame gives numSamples, and nothing is added.
    const auto from = (int) juce::jlimit<std::int64_t> (0, block.numSamples, nextFrame - block.frame);

    if (from < block.numSamples)
        wav->add (channels, block.numChannels, block.numSamples, from);

    if (! inTail)
        return;

    auto peak = 0.0f;

    for (int i = 0; i < block.numSamples * block.numChannels; ++i)
        peak = juce::jmax (peak, std::abs (channels[i]));

    // Quiet is counted in whole blocks, and one loud sample in any channel starts it again. With
    // blocks of 512 at 48000 Hz the second is full after 94 of them.
    quietFrames = peak < silenceLevel ? quietFrames + block.numSamples : 0;

    if ((double) quietFrames >= silenceSeconds * block.sampleRate || blockEnd >= tailEndsBy)
    {
        closeAudio();
        removeOverBudget();
    }
}

// Does nothing without an open file, so callers need not ask. On failure stopKeeping lets go of
// the file.
void TakeRecorder::closeAudio()
{
    if (wav == nullptr)
        return;

    juce::String error;

    if (! wav->append (error))
    {
        stopKeeping (error);
        return;
    }

    tell ("take-audio-closed", wavFile);
    wav = nullptr;
    inTail = false;
}

void TakeRecorder::removeOverBudget()
{
    for (const auto& stem : removeOldTakes (folder, options.budgetBytes, juce::Time::getCurrentTime()))
        juce::Logger::writeToLog ("Takes: the take " + stem + " was removed to keep " + folder.getFullPathName() + " within its budget");
}

// Ends keeping for the rest of the recorder's life. The first reason is the one told; later calls
// return at once. Both files are let go without another append.
void TakeRecorder::stopKeeping (const juce::String& reason)
{
    if (stopped)
        return;

    stopped = true;
    handOver.stop();
    midi = nullptr;
    wav = nullptr;

    // Said once; the playing goes on.
    const auto message = "Takes are no longer kept: " + reason;
    std::cerr << "quillotron: " << message << std::endl;
    juce::Logger::writeToLog (message);
    // The reason is copied into the callback, which runs after this call has returned.
    juce::MessageManager::callAsync ([reason] { TestEvents::send ("takes-stopped", [&] { return TestEvents::field ("reason", reason); }); });
}

// Sends from the message thread. The event name is captured as a bare pointer and read later, so
// it must be a string literal. A negative count leaves the events field out.
void TakeRecorder::tell (const char* event, const juce::File& file, int events)
{
    juce::MessageManager::callAsync ([event, path = file.getFullPathName(), events] {
        TestEvents::send (event, [&] {
            return TestEvents::field ("path", path) + (events >= 0 ? " " + TestEvents::field ("events", juce::String (events)) : juce::String());
        });
    });
}

void TakeRecorder::writeSoundOnMessageThread (const juce::File& file)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::MemoryBlock program;

    if (! juce::VSTPluginFormat::saveToFXBFile (&instrument, program, false))
    {
        juce::Logger::writeToLog ("Takes: the instrument gave no program to keep beside " + file.getFullPathName());
        return;
    }

    // JUCE leaves the size after the magic at 0; the format counts the bytes that follow it.
    if (program.getSize() >= 8)
    {
        // The magic and the size field, four bytes each, are not counted. A program of 1000 bytes
        // gets 992, written most significant byte first as 00 00 03 e0.
        const auto following = (std::uint32_t) program.getSize() - 8;

        for (int i = 0; i < 4; ++i)
            static_cast<std::uint8_t*> (program.getData())[4 + i] = (std::uint8_t) (following >> (24 - 8 * i));
    }

    // Written in place, so that a full disk is told by the system's own words.
    juce::FileOutputStream out (file);

    if (out.openedOk())
    {
        out.write (program.getData(), program.getSize());
        out.flush();
    }

    // Covers a file that could not be opened as well as a write that failed.
    if (out.getStatus().failed())
    {
        // The text is set before the flag, because the writer thread reads it once it sees the
        // flag. Keeping then stops on that thread, in its next pass, as it owns the open files.
        soundProblem = "cannot write " + file.getFullPathName() + ": " + out.getStatus().getErrorMessage();
        soundFailed = true;
        return;
    }

    TestEvents::send ("take-sound-written", [&] { return TestEvents::field ("path", file.getFullPathName()); });
}
} // namespace quillotron::takes
