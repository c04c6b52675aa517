// A take's Standard MIDI File as it grows. Take writer thread.

#include "TakeMidiFile.h"
#include "PositionedWrite.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quillotron::takes
{
namespace
{
constexpr std::uint64_t trackLengthAt = 18; // after "MThd", its length and 6 bytes, and "MTrk"
constexpr std::uint64_t trackDataAt = 22;
constexpr std::uint8_t endOfTrack[] = { 0x00, 0xff, 0x2f, 0x00 }; // with its delta-time of 0

// Seven bits go in each byte, highest group first, with the top bit set on all but the last: 200
// becomes 0x81 0x48. Ten bytes hold any 64-bit value.
void putVariableLength (std::vector<std::uint8_t>& out, std::uint64_t value)
{
    std::uint8_t bytes[10];
    int count = 0;

    // The body runs at least once, so that zero still gives its one byte.
    do
    {
        bytes[count++] = (std::uint8_t) (value & 0x7f);
        value >>= 7;
    } while (value != 0 && count < 10);

    while (count > 0)
    {
        --count;
        out.push_back ((std::uint8_t) (bytes[count] | (count > 0 ? 0x80 : 0)));
    }
}

// Highest byte first, as MIDI files store numbers: 500000 in three bytes is 07 a1 20. Bits above
// numBytes are dropped.
void putBigEndian (std::vector<std::uint8_t>& out, std::uint64_t value, int numBytes)
{
    for (int i = numBytes - 1; i >= 0; --i)
        out.push_back ((std::uint8_t) ((value >> (8 * i)) & 0xff));
}

void putMeta (std::vector<std::uint8_t>& out, std::uint8_t type, const std::vector<std::uint8_t>& body)
{
    out.push_back (0x00); // delta-time
    out.push_back (0xff);
    out.push_back (type);
    putVariableLength (out, body.size());
    out.insert (out.end(), body.begin(), body.end());
}

std::vector<std::uint8_t> utf8Of (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    return { bytes, bytes + std::strlen (bytes) };
}

// Rounds down to a power of two: 8 gives 3, 6 gives 2, and 0 or 1 gives 0. The cap of 7 stands for
// 128.
int log2Of (int denominator) noexcept
{
    int power = 0;

    while ((1 << (power + 1)) <= denominator && power < 7)
        ++power;

    return power;
}

juce::String reasonOf (int error) { return juce::String (std::strerror (error)); }
} // namespace

// Every event here has a delta-time of 0, so the mark, texts, tempo and metre all stand at the
// take's first tick.
std::vector<std::uint8_t> TakeMidiFile::openingEvents (const TakeStart& start, const TakeTiming& timing)
{
    std::vector<std::uint8_t> out;

    std::vector<std::uint8_t> mark { privateManufacturerId, headerMark[0], headerMark[1] };
    putBigEndian (mark, (std::uint64_t) std::llround (start.sampleRate), 4);
    // Tells a reader whether ticks are frames already or a frame mark goes before each event.
    mark.push_back (timing.ticksAreFrames ? 1 : 0);
    putMeta (out, 0x7f, mark);

    auto text = utf8Of (juce::String (instrumentTextPrefix) + start.instrumentPath);
    putMeta (out, 0x01, text);
    putMeta (out, 0x03, utf8Of (start.instanceName));

    std::vector<std::uint8_t> tempo;
    putBigEndian (tempo, timing.microsecondsPerQuarter, 3);
    putMeta (out, 0x51, tempo);

    putMeta (out, 0x58, { (std::uint8_t) start.numerator, (std::uint8_t) log2Of (start.denominator), 0x18, 0x08 });
    return out;
}

// The file is a complete MIDI file once this returns it: header, opening events and an end of
// track.
std::unique_ptr<TakeMidiFile> TakeMidiFile::create (const juce::File& file, const TakeStart& start, juce::String& error)
{
    // O_EXCL makes an existing file an error instead of writing over an earlier take.
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

    if (descriptor < 0)
    {
        error = "cannot create " + file.getFullPathName() + ": " + reasonOf (errno);
        return nullptr;
    }

    // The object owns the descriptor from here, so the early returns below close it.
    std::unique_ptr<TakeMidiFile> take (new TakeMidiFile (descriptor, start));

    // A 6-byte header, format 0, one track. With the division, "MTrk" and an empty length it comes
    // to 22 bytes, which is trackDataAt.
    std::vector<std::uint8_t> header { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1 };
    putBigEndian (header, (std::uint64_t) take->timing.ticksPerQuarter, 2);
    header.insert (header.end(), { 'M', 'T', 'r', 'k', 0, 0, 0, 0 });

    if (! take->writeAt (0, header.data(), header.size(), error))
        return nullptr;

    take->pending = openingEvents (start, take->timing);
    // There is no end of track to write over yet, so the first append starts where the track's
    // data does.
    take->endOfTrackAt = trackDataAt;

    if (! take->append (error))
        return nullptr;

    return take;
}

TakeMidiFile::TakeMidiFile (int descriptor, const TakeStart& startToUse)
    : fd (descriptor), start (startToUse), timing (chooseTakeTiming (startToUse.sampleRate, startToUse.bpm))
{
}

// Writes nothing: events added since the last append are lost unless append is called first.
TakeMidiFile::~TakeMidiFile() { ::close (fd); }

// In the fallback, frame 96000 at 96000 Hz and 120 bpm is 1 s, 2 quarters, tick 1920. Where ticks
// are frames, events must come in frame order, because add casts the difference from lastTick to
// unsigned.
std::int64_t TakeMidiFile::tickOf (std::int64_t takeFrame) const noexcept
{
    if (timing.ticksAreFrames)
        return takeFrame;

    // Seconds times quarters a second times ticks a quarter, at the tempo the file says.
    const auto ticks = (double) takeFrame / start.sampleRate * (1.0e6 / (double) timing.microsecondsPerQuarter) * timing.ticksPerQuarter;
    // Never goes behind the last event, so a delta-time cannot be negative.
    return std::max (lastTick, (std::int64_t) std::llround (ticks));
}

void TakeMidiFile::add (std::int64_t frame, const std::uint8_t* data, int numBytes)
{
    if (numBytes <= 0)
        return;

    // An event from before the take's first frame is placed at its start.
    const auto takeFrame = std::max<std::int64_t> (0, frame - start.firstFrame);
    const auto tick = tickOf (takeFrame);
    putVariableLength (pending, (std::uint64_t) (tick - lastTick));
    lastTick = tick;

    if (! timing.ticksAreFrames)
    {
        // Neighbouring frames can round to the same tick, so the exact frame goes in a meta event
        // first. It uses up the delta-time just written; its length of 9 is the ID, two letters
        // and six bytes of frame.
        pending.insert (pending.end(), { 0xff, 0x7f, 0x09, privateManufacturerId, frameMark[0], frameMark[1] });
        putBigEndian (pending, (std::uint64_t) takeFrame, 6);
        pending.push_back (0x00); // the event, at the same tick
    }

    if (data[0] == 0xf0)
    {
        pending.push_back (0xf0);
        // A MIDI file puts the length between 0xf0 and the rest of the SysEx, so the status byte
        // is not counted.
        putVariableLength (pending, (std::uint64_t) (numBytes - 1));
        pending.insert (pending.end(), data + 1, data + numBytes);
    }
    else
    {
        pending.insert (pending.end(), data, data + numBytes);
    }

    // Counted as written only once append has put it in the file.
    ++eventsPending;
}

bool TakeMidiFile::append (juce::String& error)
{
    // The new events and an end of track in one write over the last end of track, then the
    // track's length: a file cut between the two still ends where the old length says, whole but
    // for the events just written.
    pending.insert (pending.end(), std::begin (endOfTrack), std::end (endOfTrack));

    if (! writeAt (endOfTrackAt, pending.data(), pending.size(), error))
        return false;

    // If the opening events take 100 bytes, the first append writes 104 at 22: the end is 126, the
    // length 104, and the next append starts at 122.
    const auto trackEnd = endOfTrackAt + pending.size();
    std::vector<std::uint8_t> length;
    putBigEndian (length, trackEnd - trackDataAt, 4);

    if (! writeAt (trackLengthAt, length.data(), length.size(), error))
        return false;

    // Steps back over the end of track, so that the next append replaces it and the track keeps
    // just one.
    endOfTrackAt = trackEnd - sizeof (endOfTrack);
    pending.clear();
    eventsWritten += eventsPending;
    eventsPending = 0;
    return true;
}

bool TakeMidiFile::writeAt (std::uint64_t position, const std::uint8_t* data, size_t size, juce::String& error)
{
    return writeAllAt (fd, position, data, size, error);
}
} // namespace quillotron::takes
