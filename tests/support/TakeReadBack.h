// A small reader of a take's MIDI file for the tests (takes/README.md): its division, tempo, metre,
// marks and every played event at its frame.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace quillotron::test
{
// Parses a take's single-track MIDI file from memory into plain values that a test can compare.
// After checking the fixed headers, one loop walks the track event by event: meta events fill the
// take's fields or mark the next event's frame, and played events are stored with their frame. The
// walk carries a read position, a running tick and the pending frame mark from one event to the
// next. Malformed input gives nothing rather than a partial take.
struct ReadTake
{
    struct Event
    {
        std::int64_t frame = 0;
        std::vector<std::uint8_t> bytes; // a SysEx with its F0 (and its F7 as written)

        bool operator== (const Event& other) const { return frame == other.frame && bytes == other.bytes; }
    };

    int ticksPerQuarter = 0;
    std::uint32_t rate = 0;
    bool ticksAreFrames = false;
    bool hasTakeMark = false;
    std::optional<std::uint32_t> microsecondsPerQuarter;
    int numerator = 0, denominator = 0;
    juce::String instrumentText, trackName;
    std::vector<Event> events;
    // Set only when the end-of-track event finishes exactly where the track chunk's length says it
    // does.
    bool endsWithEndOfTrack = false;
    /** The order of the meta events at tick 0 before the first played event, by their type. */
    std::vector<int> openingMetaTypes;
};

/** Nothing when the bytes are not a whole Standard MIDI File of one track. */
inline std::optional<ReadTake> readTake (const juce::MemoryBlock& file)
{
    const auto* data = static_cast<const std::uint8_t*> (file.getData());
    const auto size = file.getSize();
    ReadTake take;

    // Does no bounds check: callers must first make sure that the bytes lie within the data. Bytes
    // 01 E0 give 1 * 256 + 224 = 480.
    const auto bigEndian = [&] (size_t at, int numBytes) {
        std::uint64_t value = 0;

        for (int i = 0; i < numBytes; ++i)
            value = (value << 8) | data[at + (size_t) i];

        return value;
    };

    // The size test comes first so that the later reads stay in bounds: 14 bytes of header chunk
    // plus 8 of track chunk header make 22.
    if (size < 22 || std::memcmp (data, "MThd", 4) != 0 || bigEndian (4, 4) != 6 || bigEndian (8, 2) != 0 || bigEndian (10, 2) != 1
        || std::memcmp (data + 14, "MTrk", 4) != 0)
        return std::nullopt;

    take.ticksPerQuarter = (int) bigEndian (12, 2);
    // A track length of 100 puts the end at 122. Bytes after that are ignored, but a track cut
    // short is refused.
    const auto trackEnd = 22 + (size_t) bigEndian (18, 4);

    if (trackEnd > size)
        return std::nullopt;

    size_t at = 22;
    std::int64_t tick = 0;
    std::int64_t markedFrame = -1; // the frame a QF mark gave the next event
    auto played = false;

    // Seven bits a byte, high bit set on all but the last: 83 60 gives 3 * 128 + 96 = 480. Fails
    // if the track ends, or eight bytes pass, before a last byte.
    const auto variableLength = [&] (std::uint64_t& value) {
        value = 0;

        for (int i = 0; i < 8 && at < trackEnd; ++i)
        {
            const auto byte = data[at++];
            value = (value << 7) | (byte & 0x7f);

            if ((byte & 0x80) == 0)
                return true;
        }

        return false;
    };

    while (at < trackEnd)
    {
        std::uint64_t delta = 0;

        if (! variableLength (delta) || at >= trackEnd)
            return std::nullopt;

        tick += (std::int64_t) delta;
        const auto status = data[at++];

        if (status == 0xff)
        {
            if (at >= trackEnd)
                return std::nullopt;

            const auto type = data[at++];
            std::uint64_t length = 0;

            if (! variableLength (length) || at + length > trackEnd)
                return std::nullopt;

            const auto* body = data + at;

            // Frame marks are left out of the opening order because they belong to the played
            // event that follows, not to the take's opening.
            const auto isFrameMark = type == 0x7f && length == 9 && body[0] == 0x7d && body[1] == 0x51 && body[2] == 0x46;

            if (! played && ! isFrameMark)
                take.openingMetaTypes.push_back (type);

            // An end of track before the chunk's end also stops the loop, but leaves the flag
            // false, so the take is refused below.
            if (type == 0x2f)
            {
                take.endsWithEndOfTrack = at + length == trackEnd;
                break;
            }

            if (type == 0x7f && length == 8 && body[0] == 0x7d && body[1] == 0x51 && body[2] == 0x48)
            {
                take.hasTakeMark = true;
                take.rate = (std::uint32_t) bigEndian (at + 3, 4);
                // Has to be read before the first played event, whose frame is chosen by it.
                take.ticksAreFrames = body[7] == 1;
            }
            else if (type == 0x7f && length == 9 && body[0] == 0x7d && body[1] == 0x51 && body[2] == 0x46)
                markedFrame = (std::int64_t) bigEndian (at + 3, 6);
            else if (type == 0x01)
                take.instrumentText = juce::String::fromUTF8 ((const char*) body, (int) length);
            else if (type == 0x03)
                take.trackName = juce::String::fromUTF8 ((const char*) body, (int) length);
            else if (type == 0x51 && length == 3)
                take.microsecondsPerQuarter = (std::uint32_t) bigEndian (at, 3);
            else if (type == 0x58 && length == 4)
            {
                take.numerator = body[0];
                // The file holds a power of two: 3 means eighths, 1 << 3 = 8.
                take.denominator = 1 << body[1];
            }

            at += length;
            continue;
        }

        ReadTake::Event event;

        if (take.ticksAreFrames)
            event.frame = tick;
        else if (markedFrame >= 0)
            event.frame = markedFrame;
        else
            return std::nullopt; // a played event without its frame

        // A mark serves one event only, so without this a later event lacking its own would
        // silently take an old frame.
        markedFrame = -1;
        played = true;

        if (status == 0xf0)
        {
            // The length counts what follows F0, including a closing F7, so F0 is put back by
            // hand.
            std::uint64_t length = 0;

            if (! variableLength (length) || at + length > trackEnd)
                return std::nullopt;

            event.bytes.push_back (0xf0);
            event.bytes.insert (event.bytes.end(), data + at, data + at + length);
            at += length;
        }
        else if (status >= 0x80 && status < 0xf0)
        {
            const auto kind = status & 0xf0;
            // Program changes and channel pressure carry one data byte, the other channel messages
            // two.
            const size_t length = (kind == 0xc0 || kind == 0xd0) ? 1 : 2;

            if (at + length > trackEnd)
                return std::nullopt;

            event.bytes.push_back (status);
            event.bytes.insert (event.bytes.end(), data + at, data + at + length);
            at += length;
        }
        else
        {
            return std::nullopt; // running status or a system message: not in a take
        }

        take.events.push_back (std::move (event));
    }

    // Also catches a track whose events run out exactly at its end without an end-of-track event.
    if (! take.endsWithEndOfTrack)
        return std::nullopt;

    return take;
}

inline std::optional<ReadTake> readTake (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
        return std::nullopt;

    return readTake (bytes);
}
} // namespace quillotron::test
