// Reading a take's MIDI file (takes/README.md) into its rate, tempo, instrument and events, each at
// its frame. The bytes may come from anywhere: whatever they are, the reader ends with a take or
// with the reason there is none. Any thread; it keeps no state.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillotron::takes
{
/** One event the instrument was handed, at its frame counted from the take's first event. Its
    bytes are in the take's eventBytes, from offset: a channel message with its status, or a SysEx
    from F0 to F7. */
struct TakeEvent
{
    std::int64_t frame = 0;
    std::size_t offset = 0;
    int size = 0;
};

struct Take
{
    double sampleRate = 0.0;
    bool ticksAreFrames = false;
    int ticksPerQuarter = 0;
    std::uint32_t microsecondsPerQuarter = 500000;
    int timeSignatureNumerator = 4, timeSignatureDenominator = 4;

    /** The plug-in's file the take was played with, as its text event says; empty when it says none. */
    juce::String instrumentPath;
    juce::String instanceName;

    /** In the order they were handed over; frames never go backwards. */
    std::vector<TakeEvent> events;
    std::vector<std::uint8_t> eventBytes;

    /** The track ends without its end of track: the writer stopped mid-append (a crash), and the
        take is read up to its last whole event. */
    bool cut = false;

    const std::uint8_t* dataOf (const TakeEvent& event) const noexcept { return eventBytes.data() + event.offset; }
    double getBeatsPerMinute() const noexcept { return 60.0e6 / (double) microsecondsPerQuarter; }
    /** The frame just after the last event; 0 for a take with none. */
    std::int64_t getLengthInFrames() const noexcept { return events.empty() ? 0 : events.back().frame + 1; }
};

struct TakeReading
{
    /** Set when the bytes are a take. */
    std::optional<Take> take;
    /** Otherwise why not, in words for the musician. */
    juce::String error;
};

/** Larger files are refused unread: an hour of dense playing takes some tens of megabytes. */
inline constexpr std::int64_t maxTakeFileBytes = 512 * 1024 * 1024;

/** No take is longer than this; a later frame is a corrupt one, and a render of it would not end. */
inline constexpr double maxTakeSeconds = 24.0 * 3600.0;

TakeReading readTake (const std::uint8_t* data, std::size_t size);
TakeReading readTakeFile (const juce::File& file);
} // namespace quillotron::takes
