// Writes the state chunk and reads it back, refusing any chunk that is not exactly one of ours.

#include "StateChunk.h"

#include <cmath>
#include <cstring>

namespace quill
{

namespace
{
// Turns a PluginState into a byte chunk of fixed size and back. Both directions work at the same
// constant offsets, which a static_assert ties to kStateChunkSize, and move numbers byte by byte,
// so the chunk is the same whatever the machine's byte order. The writer puts the checksum in
// last, over all bytes before it; the reader checks header and checksum first, then the fields,
// and fills a local copy that reaches the caller after the final check.
void putU32 (std::uint8_t* p, std::uint32_t v) noexcept
{
    p[0] = (std::uint8_t) (v & 0xff);
    p[1] = (std::uint8_t) ((v >> 8) & 0xff);
    p[2] = (std::uint8_t) ((v >> 16) & 0xff);
    p[3] = (std::uint8_t) ((v >> 24) & 0xff);
}

std::uint32_t getU32 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8)
           | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

std::uint32_t fnv1a (const std::uint8_t* p, std::size_t n) noexcept
{
    std::uint32_t h = 2166136261u;

    for (std::size_t i = 0; i < n; ++i)
    {
        h ^= p[i];
        h *= 16777619u;
    }

    return h;
}

// Copies the bits with memcpy because reading a float through an integer pointer breaks C++
// aliasing rules; 1.0f gives 0x3f800000.
std::uint32_t floatBits (float f) noexcept
{
    std::uint32_t u;
    std::memcpy (&u, &f, sizeof (u));
    return u;
}

float bitsToFloat (std::uint32_t u) noexcept
{
    float f;
    std::memcpy (&f, &u, sizeof (f));
    return f;
}

// Five 32-bit header fields take 20 bytes, so parameter i starts at 20 + 4 * i.
constexpr std::size_t paramsOffset = 20;
constexpr std::size_t nameOffset = paramsOffset + 4 * kNumParams;
constexpr std::size_t checksumOffset = nameOffset + kProgramNameSize;
static_assert (checksumOffset + 4 == kStateChunkSize, "chunk layout");
}

std::size_t writeStateChunk (const PluginState& state, std::uint8_t* dest, std::size_t destSize) noexcept
{
    if (dest == nullptr || destSize < kStateChunkSize)
        return 0;

    // Zeroing comes first because the name loop copies no terminator; the reader refuses a name
    // without one or with bytes after it.
    std::memset (dest, 0, kStateChunkSize);
    putU32 (dest + 0, kStateMagic);
    putU32 (dest + 4, kStateVersion);
    putU32 (dest + 8, (std::uint32_t) kStateChunkSize);
    putU32 (dest + 12, (std::uint32_t) state.program);
    putU32 (dest + 16, (std::uint32_t) kNumParams);

    for (int i = 0; i < kNumParams; ++i)
        putU32 (dest + paramsOffset + 4 * (std::size_t) i, floatBits (state.values[i]));

    // Stops one byte short of the field, so a name that would fill it is cut and still ends in a
    // zero.
    for (std::size_t i = 0; i + 1 < kProgramNameSize && state.programName[i] != 0; ++i)
        dest[nameOffset + i] = (std::uint8_t) state.programName[i];

    putU32 (dest + checksumOffset, fnv1a (dest, checksumOffset));
    return kStateChunkSize;
}

bool readStateChunk (const void* data, std::size_t size, PluginState& out) noexcept
{
    if (data == nullptr || size != kStateChunkSize)
        return false;

    const auto* p = static_cast<const std::uint8_t*> (data);

    if (getU32 (p + 0) != kStateMagic
        || getU32 (p + 4) != kStateVersion
        || getU32 (p + 8) != (std::uint32_t) kStateChunkSize
        || getU32 (p + 16) != (std::uint32_t) kNumParams
        || getU32 (p + checksumOffset) != fnv1a (p, checksumOffset))
        return false;

    PluginState s;
    s.program = (int) getU32 (p + 12);

    // A stored number above the int range turns negative in the cast and is caught here too.
    if (s.program < 0 || s.program >= kNumPrograms)
        return false;

    for (int i = 0; i < kNumParams; ++i)
    {
        const float v = bitsToFloat (getU32 (p + paramsOffset + 4 * (std::size_t) i));

        if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
            return false;

        s.values[i] = v;
    }

    // The name must be terminated inside its field, with nothing after the terminator.
    bool terminated = false;

    for (std::size_t i = 0; i < kProgramNameSize; ++i)
    {
        const char c = (char) p[nameOffset + i];

        if (terminated && c != 0)
            return false;

        if (c == 0)
            terminated = true;

        s.programName[i] = c;
    }

    if (! terminated)
        return false;

    out = s;
    return true;
}

} // namespace quill
