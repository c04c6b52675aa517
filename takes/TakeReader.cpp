// Reading a take's MIDI file: every length is checked against what is left before it is used, so
// that no bytes make the reader read outside them or allocate more than their own size.

#include "TakeReader.h"
#include "TakeFormat.h"

#include <cstring>

namespace quillotron::takes
{
namespace
{
// Reads an unsigned number, most significant byte first: 07 a1 20 gives 500000. It checks no
// bounds, so the caller must know that numBytes bytes are there, and more than four would not fit
// the result.
std::uint32_t bigEndian (const std::uint8_t* p, int numBytes) noexcept
{
    std::uint32_t value = 0;

    for (int i = 0; i < numBytes; ++i)
        value = (value << 8) | p[i];

    return value;
}

// The size is tested first, so a shorter body is never read past its end.
bool isMark (const std::uint8_t* p, std::size_t size, const std::uint8_t (&mark)[2]) noexcept
{
    return size >= 3 && p[0] == privateManufacturerId && p[1] == mark[0] && p[2] == mark[1];
}

// Leaves take unset, which is how callers tell a refusal from a take; a take that was merely cut
// short does not come through here.
TakeReading failure (const juce::String& error)
{
    TakeReading reading;
    reading.error = error;
    return reading;
}

juce::String at (std::size_t position) { return " at byte " + juce::String ((juce::int64) position); }

// Text that is not UTF-8 is none: what we write always is, and JUCE must not be handed other bytes.
juce::String fromUTF8 (const std::uint8_t* p, std::size_t size)
{
    const auto* text = reinterpret_cast<const char*> (p);

    if (! juce::CharPointer_UTF8::isValidString (text, (int) size))
        return {};

    return juce::String::fromUTF8 (text, (int) size);
}

/** The track's bytes, read from the front. */
class TrackCursor
{
public:
    // Walks the half-open range from start to end; positions count from the start of the file, so
    // that error messages can name them. Only readVlq checks the limit itself. Before next, here
    // or skip the caller compares with left(), since a position past the limit would make the
    // unsigned difference in left() wrap to a huge number.
    TrackCursor (const std::uint8_t* fileData, std::size_t start, std::size_t end) noexcept
        : data (fileData), position (start), limit (end)
    {
    }

    enum class Vlq
    {
        read,
        cut, // the track ends inside it
        bad  // more than four bytes
    };

    std::size_t left() const noexcept { return limit - position; }
    std::size_t getPosition() const noexcept { return position; }
    const std::uint8_t* here() const noexcept { return data + position; }
    std::uint8_t next() noexcept { return data[position++]; }
    void skip (std::size_t numBytes) noexcept { position += numBytes; }

    // A MIDI file's numbers take at most four bytes of seven bits: 0x0fffffff at most.
    Vlq readVlq (std::uint32_t& value) noexcept
    {
        value = 0;

        for (int i = 0; i < 4; ++i)
        {
            if (left() == 0)
                return Vlq::cut;

            const auto byte = next();
            // Each byte adds seven bits below those already read: 83 60 gives 3 * 128 + 96 = 480.
            // A clear top bit marks the last byte.
            value = (value << 7) | (byte & 0x7fu);

            if ((byte & 0x80) == 0)
                return Vlq::read;
        }

        // The fourth byte still announced another one.
        return Vlq::bad;
    }

private:
    const std::uint8_t* data;
    std::size_t position, limit;
};

// Reads one track into a Take, and does so once, since finish moves the take out. The header event
// has to come first, as it sets the rate, the frame limit and whether ticks are frames; addPlayed
// relies on all of these. Meta events fill in the take's description or leave a frame in
// pendingFrame, and channel messages and SysEx end in addPlayed.
class TrackReader
{
public:
    TrackReader (const std::uint8_t* fileData, std::size_t start, std::size_t end, int ticksPerQuarter)
        : cursor (fileData, start, end)
    {
        take.ticksPerQuarter = ticksPerQuarter;
    }

    // Takes one event per turn: its delta time, its status, then its body by kind. Running out of
    // bytes at any point leads to cutHere, which keeps the events already read, while bytes that
    // contradict the format lead to failure and no take at all.
    TakeReading read()
    {
        while (! ended)
        {
            if (cursor.left() == 0)
                return cutHere();

            const auto eventStart = cursor.getPosition();
            std::uint32_t delta = 0;

            if (const auto vlq = cursor.readVlq (delta); vlq != TrackCursor::Vlq::read)
                return vlq == TrackCursor::Vlq::cut ? cutHere() : failure ("a bad variable-length number" + at (eventStart));

            // Deltas add up in 64 bits, for metas as well as played events, so a long track does
            // not wrap.
            tick += delta;

            if (cursor.left() == 0)
                return cutHere();

            const auto statusPosition = cursor.getPosition();
            const auto status = cursor.next();

            // Any status other than a meta event rules out a header event, so an ordinary MIDI
            // file gets the plain answer that it is no take rather than a complaint about one of
            // its events.
            if (! sawHeader && status != 0xff)
                return notATake();

            if (status < 0x80)
                return failure ("running status" + at (statusPosition) + ", which a take never holds");

            std::optional<juce::String> problem;

            if (status == 0xff)
                problem = readMeta (statusPosition);
            else if (status == 0xf0)
                problem = readSysEx (statusPosition);
            else if (status >= 0xf1)
                problem = "a system message " + juce::String::toHexString ((int) status) + at (statusPosition) + ", which a take never holds";
            else
                problem = readChannelMessage (status, statusPosition);

            // An empty text is the sign for a track that ended inside the event, and must be told
            // apart from a real message before failure is called.
            if (problem.has_value())
                return problem->isEmpty() ? cutHere() : failure (*problem);
        }

        return finish();
    }

private:
    // Each returns nothing when the event was read, an empty text when the track ends inside it
    // (cut mid-append), else what is wrong.
    std::optional<juce::String> readMeta (std::size_t statusPosition)
    {
        if (cursor.left() == 0)
            return juce::String();

        const auto type = cursor.next();
        std::uint32_t length = 0;

        if (const auto vlq = cursor.readVlq (length); vlq != TrackCursor::Vlq::read)
            return vlq == TrackCursor::Vlq::cut ? juce::String() : "a bad variable-length number" + at (statusPosition + 2);

        // A body longer than the rest of the track counts as cut, not corrupt. The test also comes
        // before skip, which would otherwise move past the limit.
        if (length > cursor.left())
            return juce::String();

        const auto* body = cursor.here();
        cursor.skip (length);

        // Until the header is read, every meta event goes to readHeader, which refuses anything
        // else.
        if (! sawHeader)
            return readHeader (type, body, length);

        switch (type)
        {
            case 0x2f:
                ended = true;
                break;

            case 0x01:
            {
                const auto prefixLength = std::strlen (instrumentTextPrefix);

                // The length is compared before the bytes, so memcmp stays inside the body. Text
                // without the prefix is passed over, and the first one with it wins.
                if (! sawInstrument && length >= prefixLength && std::memcmp (body, instrumentTextPrefix, prefixLength) == 0)
                {
                    take.instrumentPath = fromUTF8 (body + prefixLength, length - prefixLength);
                    sawInstrument = true;
                }
                break;
            }

            case 0x03:
                if (! sawName)
                    take.instanceName = fromUTF8 (body, length);

                // Set even when the text came out empty, so a later name cannot replace the first.
                sawName = true;
                break;

            case 0x51:
                // Zero is refused because getBeatsPerMinute divides by this value.
                if (length != 3 || bigEndian (body, 3) == 0)
                    return "a tempo event of " + juce::String (length) + " bytes or none" + at (statusPosition);

                // The take's tempo is the one at its start.
                if (! sawTempo)
                    take.microsecondsPerQuarter = bigEndian (body, 3);

                sawTempo = true;
                break;

            case 0x58:
                // The second byte is a power of two: 3 means eighths, and 6, the largest accepted,
                // means 64ths. A numerator of 0 would give bars of no length, by which the
                // play-head divides.
                if (length != 4 || body[1] > 6 || body[0] == 0)
                    return "a time signature of " + juce::String (length) + " bytes or of no metre" + at (statusPosition);

                if (! sawMetre)
                {
                    take.timeSignatureNumerator = body[0];
                    take.timeSignatureDenominator = 1 << body[1];
                }

                sawMetre = true;
                break;

            case 0x7f:
                if (isMark (body, length, frameMark))
                {
                    // One byte of manufacturer id, two of mark and six of frame number.
                    if (length != 9)
                        return "a frame event of " + juce::String (length) + " bytes" + at (statusPosition);

                    // The frame is 48 bits, its upper 16 first. It waits here for the next played
                    // event, which uses it up.
                    pendingFrame = ((std::int64_t) bigEndian (body + 3, 2) << 32) | (std::int64_t) bigEndian (body + 5, 4);
                }
                break;

            // Other meta events carry nothing the take needs and do not make it invalid.
            default:
                break;
        }

        return std::nullopt;
    }

    // Checks and reads the eight bytes of the header event: three of id and mark, four of rate,
    // one flag. It must stand at tick 0. The length is tested before body[7] is looked at.
    std::optional<juce::String> readHeader (std::uint8_t type, const std::uint8_t* body, std::uint32_t length)
    {
        if (type != 0x7f || tick != 0 || ! isMark (body, length, headerMark))
            return notATakeText();

        if (length != 8 || body[7] > 1)
            return "a take's header event of " + juce::String (length) + " bytes, or with a flag of neither 0 nor 1";

        const auto rate = bigEndian (body + 3, 4);

        // The lower bound also keeps out a rate of 0, by which frames are divided to get seconds.
        if (rate < minRate || rate > maxRate)
            return "a rate of " + juce::String (rate) + " Hz, which no audio device runs at";

        take.sampleRate = (double) rate;
        take.ticksAreFrames = body[7] == 1;
        // The limit depends on the rate: at 48000 Hz it is 4147200000 frames, which a signed
        // 32-bit number could not hold.
        maxFrame = (std::int64_t) (take.sampleRate * maxTakeSeconds);
        sawHeader = true;
        return std::nullopt;
    }

    // The length that follows F0 counts the closing F7 but not the F0 itself, which addPlayed puts
    // back in front.
    std::optional<juce::String> readSysEx (std::size_t statusPosition)
    {
        std::uint32_t length = 0;

        if (const auto vlq = cursor.readVlq (length); vlq != TrackCursor::Vlq::read)
            return vlq == TrackCursor::Vlq::cut ? juce::String() : "a bad variable-length number" + at (statusPosition + 1);

        if (length > cursor.left())
            return juce::String();

        const auto* body = cursor.here();
        cursor.skip (length);

        // Whole, as the instrument was handed it: seven-bit bytes up to the F7 that ends it.
        if (length == 0 || body[length - 1] != 0xf7)
            return "a SysEx without its end" + at (statusPosition) + ": a take holds whole ones only";

        // Stops one short of the end, since the last byte is the F7 just checked.
        for (std::uint32_t i = 0; i + 1 < length; ++i)
            if (body[i] >= 0x80)
                return "a SysEx with a status byte inside it" + at (statusPosition);

        return addPlayed (statusPosition, 0xf0, body, length);
    }

    std::optional<juce::String> readChannelMessage (std::uint8_t status, std::size_t statusPosition)
    {
        // Program change (Cn) and channel pressure (Dn) have one data byte, the other channel
        // messages two. The mask joins the pair: d3 & e0 is c0.
        const std::size_t numData = (status & 0xe0) == 0xc0 ? 1 : 2;

        if (cursor.left() < numData)
            return juce::String();

        const auto* body = cursor.here();
        cursor.skip (numData);

        // A set top bit means a new status began before this message had its data.
        for (std::size_t i = 0; i < numData; ++i)
            if (body[i] >= 0x80)
                return "a channel message cut short by a status byte" + at (statusPosition);

        return addPlayed (statusPosition, status, body, numData);
    }

    // Settles the event's frame, checks it and stores the event. Where ticks are frames the tick
    // is the frame; otherwise it comes from the frame event before it, and the tick is not used
    // for timing.
    std::optional<juce::String> addPlayed (std::size_t statusPosition, std::uint8_t status, const std::uint8_t* body, std::size_t bodySize)
    {
        std::int64_t frame = tick;

        if (! take.ticksAreFrames)
        {
            if (! pendingFrame.has_value())
                return "an event without its frame event" + at (statusPosition);

            frame = *pendingFrame;
            // Cleared so that one frame event serves one played event; a second event without its
            // own is refused instead of silently sharing the frame.
            pendingFrame.reset();
        }

        // Equal frames are allowed, as the notes of a chord have them. TakePlayer goes through the
        // events once and needs this order.
        if (frame < lastFrame)
            return "an event earlier than the one before it" + at (statusPosition);

        if (frame > maxFrame)
            return "an event more than 24 hours into the take" + at (statusPosition);

        lastFrame = frame;
        TakeEvent event;
        event.frame = frame;
        // An offset rather than a pointer, because eventBytes may move as it grows. It is taken
        // before the bytes are added.
        event.offset = take.eventBytes.size();
        // One more than the body, for the status byte stored in front of it.
        event.size = (int) (bodySize + 1);
        take.eventBytes.push_back (status);
        take.eventBytes.insert (take.eventBytes.end(), body, body + bodySize);
        take.events.push_back (event);
        return std::nullopt;
    }

    static juce::String notATakeText() { return "not a take: it does not begin with a take's header event"; }
    TakeReading notATake() const { return failure (notATakeText()); }

    // Without a header there is no rate to read the events by, so nothing can be kept. After it,
    // what was read stands, even if that is no event at all; the unfinished event was never
    // stored.
    TakeReading cutHere()
    {
        if (! sawHeader)
            return notATake();

        take.cut = true;
        return finish();
    }

    TakeReading finish()
    {
        TakeReading reading;
        reading.take = std::move (take);
        return reading;
    }

    static constexpr std::uint32_t minRate = 1000, maxRate = 1000000;

    TrackCursor cursor;
    Take take;
    std::int64_t tick = 0, lastFrame = 0, maxFrame = 0;
    // Optional, since 0 is a valid frame and cannot stand for none.
    std::optional<std::int64_t> pendingFrame;
    bool sawHeader = false, sawInstrument = false, sawName = false, sawTempo = false, sawMetre = false, ended = false;
};

} // namespace

// Checks the file header, finds the track and leaves the rest to TrackReader. The 14 bytes asked
// for are the smallest header: four of name, four of length, six of content. They also keep size -
// 8 below from wrapping.
TakeReading readTake (const std::uint8_t* data, std::size_t size)
{
    if (data == nullptr || size < 14 || std::memcmp (data, "MThd", 4) != 0)
        return failure ("not a take: not a MIDI file");

    const auto headerLength = bigEndian (data + 4, 4);

    if (headerLength < 6 || headerLength > size - 8)
        return failure ("not a take: its MIDI file header is cut or corrupt");

    const auto format = bigEndian (data + 8, 2);
    const auto division = bigEndian (data + 12, 2);

    if (format != 0)
        return failure ("not a take: a MIDI file of format " + juce::String (format) + ", where a take is of format 0");

    // A set top bit means the division counts SMPTE time instead of ticks per quarter.
    if (division == 0 || (division & 0x8000) != 0)
        return failure ("not a take: its ticks are not parts of a quarter note");

    // The track is the first chunk called MTrk; any other is skipped, as MIDI files allow.
    for (std::size_t position = 8 + headerLength;;)
    {
        // position never exceeds size, as each chunk's length is checked before it is stepped
        // over, so the subtraction cannot wrap.
        if (size - position < 8)
            return failure ("not a take: a MIDI file without a track, or with its chunks cut");

        const auto length = bigEndian (data + position + 4, 4);
        const auto start = position + 8;

        if (length > size - start)
            return failure ("a chunk longer than the rest of the file" + at (position) + ": the file was cut");

        if (std::memcmp (data + position, "MTrk", 4) == 0)
            return TrackReader (data, start, start + length, (int) division).read();

        // Moves on by at least the eight bytes of a chunk header, so even a run of empty chunks
        // comes to an end.
        position = start + length;
    }
}

// Reads the file into memory and hands it to readTake. The size is checked up front, to refuse a
// huge file unread, and again as the limit of the read itself, since the file may grow in between.
TakeReading readTakeFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return failure ("there is no file " + file.getFullPathName());

    if (file.getSize() > maxTakeFileBytes)
        return failure (file.getFullPathName() + " is larger than any take");

    juce::MemoryBlock bytes;

    // Read until it ends, whatever its size said a moment ago: the writer may be appending.
    if (juce::FileInputStream stream (file); ! stream.openedOk())
        return failure ("cannot read " + file.getFullPathName() + ": " + stream.getStatus().getErrorMessage());
    else
        stream.readIntoMemoryBlock (bytes, (juce::pointer_sized_int) maxTakeFileBytes);

    auto reading = readTake (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());

    // readTake knows no file name, so it is put in front of the reason here.
    if (! reading.take.has_value())
        reading.error = file.getFileName() + ": " + reading.error;

    return reading;
}
} // namespace quillotron::takes
