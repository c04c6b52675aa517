// A take's MIDI file: whatever bytes a file of outside origin holds.

#include "TakeReader.h"

#include <cstdlib>

namespace
{
int lengthOfChannelMessage (std::uint8_t status) { return (status & 0xe0) == 0xc0 ? 2 : 3; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto reading = quillotron::takes::readTake (data, size);

    if (! reading.take.has_value())
    {
        // A file refused always says why.
        if (reading.error.isEmpty())
            std::abort();

        return 0;
    }

    // What was read is what a render can play: every event whole, in order, within the take's day.
    const auto& take = *reading.take;

    if (! (take.sampleRate >= 1000.0 && take.sampleRate <= 1.0e6) || take.microsecondsPerQuarter == 0 || ! reading.error.isEmpty())
        std::abort();

    std::int64_t lastFrame = 0;
    std::size_t used = 0;

    for (const auto& event : take.events)
    {
        if (event.frame < lastFrame || event.frame > (std::int64_t) (take.sampleRate * quillotron::takes::maxTakeSeconds)
            || event.offset != used || event.size <= 0 || event.offset + (std::size_t) event.size > take.eventBytes.size())
            std::abort();

        const auto* bytes = take.dataOf (event);
        const auto status = bytes[0];

        if (status == 0xf0 ? (event.size < 2 || bytes[event.size - 1] != 0xf7) : (status < 0x80 || status >= 0xf0 || event.size != lengthOfChannelMessage (status)))
            std::abort();

        for (int i = 1; i < event.size - (status == 0xf0 ? 1 : 0); ++i)
            if (bytes[i] >= 0x80)
                std::abort();

        lastFrame = event.frame;
        used += (std::size_t) event.size;
    }

    // No more bytes kept than the file had.
    if (used != take.eventBytes.size() || used > size)
        std::abort();

    return 0;
}
