// Joining chunked SysEx messages in fixed storage.

#include "SysExJoiner.h"

#include <cstring>

namespace quillotron
{
// Moves an unfinished SysEx to the front and frees the rest: one of 10 bytes at 40 goes to 0.
// Joined messages handed out earlier may be overwritten from here on.
void SysExJoiner::beginPeriod() noexcept
{
    if (joinStart > 0)
    {
        std::memmove (bytes.data(), bytes.data() + joinStart, static_cast<size_t> (joinLength));
        joinStart = 0;
    }

    used = 0;
}

void SysExJoiner::append (const std::uint8_t* data, int size) noexcept
{
    // Once a chunk does not fit, the later ones are skipped too, even short ones, so a message
    // with a gap is never passed on.
    if (tooLong || joinStart + joinLength + size > capacity)
    {
        tooLong = true;
        return;
    }

    std::memcpy (bytes.data() + joinStart + joinLength, data, static_cast<size_t> (size));
    joinLength += size;
}

SysExJoiner::Event SysExJoiner::take (const std::uint8_t* data, int size) noexcept
{
    if (data == nullptr || size <= 0)
        return {};

    const auto status = data[0];
    const auto ends = data[size - 1] == 0xf7;
    auto dropped = 0;

    if (joinStart >= 0)
    {
        // Real-time bytes may come in the middle of a SysEx; they pass through and the joining
        // goes on.
        if (status >= 0xf8)
            return { data, size, 0 };

        if (status < 0x80 || status == 0xf7)
        {
            append (data, size);

            if (! ends)
                return {};

            const auto start = joinStart;
            joinStart = -1;

            if (tooLong)
                return { nullptr, 0, 1 };

            // The next SysEx in this period starts behind this one, whose bytes the returned event
            // still points to.
            used = start + joinLength;
            return { bytes.data() + start, joinLength, 0 };
        }

        // Another message before the SysEx's end: the SysEx is lost, this one passes.
        joinStart = -1;
        dropped = 1;
    }

    // The rest of a SysEx already counted as lost.
    if (status < 0x80 || status == 0xf7)
        return { nullptr, 0, dropped };

    // A SysEx that is whole in one chunk is not copied; it passes below like any other message.
    if (status == 0xf0 && ! ends)
    {
        joinStart = used;
        joinLength = 0;
        tooLong = false;
        append (data, size);
        return { nullptr, 0, dropped };
    }

    return { data, size, dropped };
}
} // namespace quillotron
