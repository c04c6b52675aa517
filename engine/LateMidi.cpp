// Which late MIDI messages bring the instrument up to date, and which a later one makes needless.

#include "LateMidi.h"

namespace quillotron
{
namespace
{
constexpr int controllerKind = 0xb0, programKind = 0xc0, channelPressureKind = 0xd0, pitchBendKind = 0xe0;

bool isWholeChannelMessage (const std::uint8_t* data, int size) noexcept
{
    if (size < 2 || data[0] < 0x80 || data[0] >= 0xf0)
        return false;

    const auto kind = data[0] & 0xf0;
    return size >= (kind == programKind || kind == channelPressureKind ? 2 : 3);
}

// Each message of these counts, not only the last: a bank select belongs to the program change
// after it, an RPN or NRPN number to the data entry after it, and a mode message acts at once.
bool everyOneCounts (int controller) noexcept
{
    return controller == 0 || controller == 32        // bank select
           || controller == 6 || controller == 38     // data entry
           || (controller >= 96 && controller <= 101) // increment, decrement, NRPN, RPN
           || controller >= 120;                      // channel mode
}
} // namespace

bool LateMidi::catchesUp (const std::uint8_t* data, int size) noexcept
{
    if (size >= 2 && data[0] == 0xf0)
        return true;

    if (! isWholeChannelMessage (data, size))
        return false;

    const auto kind = data[0] & 0xf0;
    return kind == controllerKind || kind == programKind || kind == channelPressureKind || kind == pitchBendKind;
}

bool LateMidi::supersededByLater (const std::uint8_t* data, int size) noexcept
{
    if (! isWholeChannelMessage (data, size))
        return false;

    const auto kind = data[0] & 0xf0;
    int key = 0;

    if (kind == controllerKind)
    {
        if (everyOneCounts (data[1] & 0x7f))
            return false;

        key = data[1] & 0x7f;
    }
    else if (kind == pitchBendKind)
        key = 128;
    else if (kind == channelPressureKind)
        key = 129;
    else if (kind == programKind)
        key = 130;
    else
        return false;

    const auto bit = (data[0] & 0x0f) * keysPerChannel + key;
    auto& word = seen[static_cast<std::size_t> (bit / 64)];
    const auto mask = std::uint64_t { 1 } << (bit % 64);
    const auto later = (word & mask) != 0;
    word |= mask;
    return later;
}
} // namespace quillotron
