// What of the MIDI that came too late to play at its time still reaches the instrument.
#pragma once

#include <array>
#include <cstdint>

namespace quillotron
{
/** After a stall (the audio thread late, a period change, a busy server) the instrument should be
    where the keyboard is: a note struck meanwhile is not started late, but the last value of each
    controller, of the pitch bend, the channel pressure and the program of every channel still
    arrives, and so do SysEx and the controllers whose every message counts (bank select, RPN and
    NRPN selection and data entry, channel mode), whole and in order. The audio thread: a few
    hundred bytes of bits, nothing allocated. */
class LateMidi
{
public:
    /** Whether a late message still plays, at the first frame, unless supersededByLater says a
        later one sets the same thing. The note-offs and pedal releases of what the instrument
        holds are the holder's to let through. */
    static bool catchesUp (const std::uint8_t* data, int size) noexcept;

    /** Called for late messages from the newest back to the oldest, after clear(): whether one
        called for before sets what this one sets, so that this one can go. */
    bool supersededByLater (const std::uint8_t* data, int size) noexcept;

    void clear() noexcept { seen = {}; }

private:
    // Each of the 128 controllers, the pitch bend, the channel pressure and the program, per channel.
    static constexpr int keysPerChannel = 128 + 3;
    std::array<std::uint64_t, (16 * keysPerChannel + 63) / 64> seen {};
};
} // namespace quillotron
