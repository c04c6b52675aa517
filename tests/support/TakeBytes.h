// A take's MIDI file put together byte by byte, as tests need it: whole, cut or corrupt.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace quillotron::test::takebytes
{
using Bytes = std::vector<std::uint8_t>;

inline Bytes join (std::initializer_list<Bytes> parts)
{
    Bytes all;

    for (const auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());

    return all;
}

inline Bytes bigEndian (std::uint64_t value, int numBytes)
{
    Bytes bytes;

    for (int i = numBytes; --i >= 0;)
        bytes.push_back ((std::uint8_t) (value >> (8 * i)));

    return bytes;
}

inline Bytes vlq (std::uint32_t value)
{
    Bytes bytes { (std::uint8_t) (value & 0x7f) };

    while ((value >>= 7) != 0)
        bytes.insert (bytes.begin(), (std::uint8_t) (0x80 | (value & 0x7f)));

    return bytes;
}

inline Bytes text (const std::string& s) { return Bytes (s.begin(), s.end()); }

/** A meta event with its delta. */
inline Bytes meta (std::uint32_t delta, std::uint8_t type, const Bytes& body)
{
    return join ({ vlq (delta), { 0xff, type }, vlq ((std::uint32_t) body.size()), body });
}

/** A played event with its delta: a channel message, or a SysEx given from F0 to F7. */
inline Bytes played (std::uint32_t delta, const Bytes& message)
{
    if (! message.empty() && message[0] == 0xf0)
        return join ({ vlq (delta), { 0xf0 }, vlq ((std::uint32_t) message.size() - 1), Bytes (message.begin() + 1, message.end()) });

    return join ({ vlq (delta), message });
}

inline Bytes headerEvent (std::uint32_t rate, std::uint8_t ticksAreFrames)
{
    return meta (0, 0x7f, join ({ { 0x7d, 0x51, 0x48 }, bigEndian (rate, 4), { ticksAreFrames } }));
}

inline Bytes frameEvent (std::uint32_t delta, std::uint64_t frame)
{
    return meta (delta, 0x7f, join ({ { 0x7d, 0x51, 0x46 }, bigEndian (frame, 6) }));
}

inline Bytes endOfTrack() { return meta (0, 0x2f, {}); }

/** Everything at tick 0 before the played events. */
inline Bytes takeOpening (std::uint32_t rate, bool ticksAreFrames, std::uint32_t microsecondsPerQuarter,
                          const std::string& instrument, const std::string& name = "Quillotron",
                          std::uint8_t numerator = 4, std::uint8_t denominatorPower = 2)
{
    return join ({ headerEvent (rate, ticksAreFrames ? 1 : 0),
                   meta (0, 0x01, text ("instrument: " + instrument)),
                   meta (0, 0x03, text (name)),
                   meta (0, 0x51, bigEndian (microsecondsPerQuarter, 3)),
                   meta (0, 0x58, { numerator, denominatorPower, 0x18, 0x08 }) });
}

/** The file: its header chunk and one track of these bytes, whose chunk says trackLength (-1: the
    true length). */
inline Bytes midiFile (int ticksPerQuarter, const Bytes& track, long long trackLength = -1, int format = 0)
{
    const auto length = trackLength < 0 ? (std::uint64_t) track.size() : (std::uint64_t) trackLength;
    return join ({ text ("MThd"), bigEndian (6, 4), bigEndian ((std::uint64_t) format, 2), bigEndian (1, 2),
                   bigEndian ((std::uint64_t) ticksPerQuarter, 2), text ("MTrk"), bigEndian (length, 4), track });
}
} // namespace quillotron::test::takebytes
