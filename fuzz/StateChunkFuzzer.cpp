// The instrument's state chunk: whatever bytes a host hands to effSetChunk.

#include "StateChunk.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
std::uint32_t checksumOf (const std::uint8_t* p, std::size_t n)
{
    std::uint32_t h = 2166136261u;

    for (std::size_t i = 0; i < n; ++i)
    {
        h ^= p[i];
        h *= 16777619u;
    }

    return h;
}

void check (const std::uint8_t* data, std::size_t size)
{
    quill::PluginState state;

    if (! quill::readStateChunk (data, size, state))
        return;

    // What was accepted is a state the instrument can play, and the layout has one form only:
    // writing it again gives the very same bytes.
    if (state.program < 0 || state.program >= quill::kNumPrograms)
        std::abort();

    for (auto v : state.values)
        if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
            std::abort();

    std::uint8_t written[quill::kStateChunkSize];

    if (quill::writeStateChunk (state, written, sizeof (written)) != size || std::memcmp (written, data, size) != 0)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    check (data, size);

    // Almost every mutation fails the checksum; a second reading with it made right lets the
    // fuzzer reach the checks behind it.
    if (size == quill::kStateChunkSize)
    {
        std::vector<std::uint8_t> fixed (data, data + size);
        const auto sum = checksumOf (fixed.data(), size - 4);

        for (int i = 0; i < 4; ++i)
            fixed[size - 4 + (std::size_t) i] = (std::uint8_t) (sum >> (8 * i));

        check (fixed.data(), size);
    }

    return 0;
}
