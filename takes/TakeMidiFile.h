// A take's Standard MIDI File as it grows: appended to in place and whole after each append, so
// that a crash leaves it readable up to the last one (takes/README.md). Take writer thread.
#pragma once

#include "TakeFormat.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quillotron::takes
{
/** What the file's opening says: the take's rate, tempo and metre at its first event, its
    instrument and its instance. */
struct TakeStart
{
    std::int64_t firstFrame = 0;
    double sampleRate = 48000.0;
    double bpm = 120.0;
    int numerator = 4, denominator = 4;
    juce::String instrumentPath, instanceName;
};

class TakeMidiFile
{
public:
    /** Creates the file (never over an existing one) and writes its opening, whole. Null, with
        the reason in `error`, when it cannot. */
    static std::unique_ptr<TakeMidiFile> create (const juce::File& file, const TakeStart& start, juce::String& error);
    ~TakeMidiFile();

    /** An event at its frame (the running count, not yet counted from the take's first); kept
        until the next append. Frames never go back. */
    void add (std::int64_t frame, const std::uint8_t* data, int numBytes);

    /** Writes what was added since the last append and makes the file whole again. False, with
        the reason in `error`, when the system refused. */
    bool append (juce::String& error);

    bool hasPending() const noexcept { return ! pending.empty(); }
    int getNumEventsWritten() const noexcept { return eventsWritten; }
    const TakeTiming& getTiming() const noexcept { return timing; }

    /** The bytes of the opening, the meta events at tick 0 (for tests and the render's reader). */
    static std::vector<std::uint8_t> openingEvents (const TakeStart& start, const TakeTiming& timing);

private:
    TakeMidiFile (int descriptor, const TakeStart& start);

    int fd;
    TakeStart start;
    TakeTiming timing;
    std::vector<std::uint8_t> pending;
    std::uint64_t endOfTrackAt = 0; // where the end of track lies, which the next append writes over
    std::int64_t lastTick = 0;
    int eventsPending = 0, eventsWritten = 0;

    std::int64_t tickOf (std::int64_t takeFrame) const noexcept;
    bool writeAt (std::uint64_t position, const std::uint8_t* data, size_t size, juce::String& error);

    JUCE_DECLARE_NON_COPYABLE (TakeMidiFile)
};
} // namespace quillotron::takes
