// The notes and pedals a stream of MIDI has put down and not yet let up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillotron
{
/** Follows the messages of one stream, in order, on whichever thread carries them: a few hundred
    bytes of bits, so that nothing here allocates, locks or logs. */
class HeldNotes
{
public:
    /** The switch pedals, controllers 64 (sustain) to 69 (hold 2): down from 64 on. */
    static constexpr int firstPedal = 64, numPedals = 6;

    /** The most that can be down at once, and so the most messages in a row that can let
        something up without anything going down in between. */
    static constexpr int maxHeld = 16 * (128 + numPedals);

    /** Takes the message into account as it goes on its way. */
    void follow (const std::uint8_t* data, int size) noexcept;

    /** Whether the message lets up something that is down: a note-off (or a note-on at velocity 0)
        of a note that is on, a pedal released that is down, all-notes-off or all-sound-off on a
        channel with a note on, or reset-all-controllers on one with a pedal down. */
    bool letsUpSomethingHeld (const std::uint8_t* data, int size) const noexcept;

    /** Hands write (bytes, 3) a note-off for every note that is on and a release for every pedal
        that is down, then forgets them. */
    template<typename Write>
    void letAllUp (Write&& write) noexcept
    {
        for (int channel = 0; channel < 16; ++channel)
        {
            for (int note = 0; note < 128; ++note)
            {
                if (isOn (channel, note))
                {
                    const std::uint8_t off[] { static_cast<std::uint8_t> (0x80 | channel), static_cast<std::uint8_t> (note), 0 };
                    write (off, 3);
                }
            }

            for (int pedal = 0; pedal < numPedals; ++pedal)
            {
                if ((pedals[static_cast<std::size_t> (channel)] & (1u << pedal)) != 0)
                {
                    const std::uint8_t up[] { static_cast<std::uint8_t> (0xb0 | channel), static_cast<std::uint8_t> (firstPedal + pedal), 0 };
                    write (up, 3);
                }
            }
        }

        clear();
    }

    void clear() noexcept;

private:
    bool isOn (int channel, int note) const noexcept
    {
        return (notes[static_cast<std::size_t> (channel * 2 + note / 64)] >> (note % 64) & 1u) != 0;
    }

    bool anyNoteOn (int channel) const noexcept
    {
        return (notes[static_cast<std::size_t> (channel * 2)] | notes[static_cast<std::size_t> (channel * 2 + 1)]) != 0;
    }

    std::array<std::uint64_t, 32> notes {}; // two words a channel
    std::array<std::uint8_t, 16> pedals {}; // a bit a pedal
};
} // namespace quillotron
