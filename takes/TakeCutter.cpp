// Where one take ends and the next begins. Take writer thread.

#include "TakeCutter.h"

#include <cmath>

namespace quillotron::takes
{
namespace
{
constexpr std::uint8_t sustain = 1, sostenuto = 2, soft = 4;

// The result is one bit, or 0 for a controller that is no pedal, which sends apply on to its
// channel mode messages.
std::uint8_t pedalOf (int controller) noexcept
{
    switch (controller)
    {
        case 64: return sustain;
        case 66: return sostenuto;
        case 67: return soft;
        default: return 0;
    }
}
} // namespace

void HeldOnChannels::apply (const std::uint8_t* data, int numBytes) noexcept
{
    // Two-byte messages such as program change hold nothing down, and the reads of data[1] and
    // data[2] below need three bytes.
    if (numBytes < 3)
        return;

    const auto kind = data[0] & 0xf0;
    const auto channel = (size_t) (data[0] & 0x0f);
    const auto key = (size_t) (data[1] & 0x7f);

    // A note-on with velocity 0 is a note-off in MIDI, so it falls through to the reset.
    if (kind == 0x90 && data[2] > 0)
        notes[channel].set (key);
    else if (kind == 0x80 || kind == 0x90)
        notes[channel].reset (key);
    else if (kind == 0xb0)
    {
        if (const auto pedal = pedalOf (data[1]))
        {
            // A pedal value of 63 is up and 64 is down.
            if (data[2] >= 64)
                pedals[channel] = (std::uint8_t) (pedals[channel] | pedal);
            else
                pedals[channel] = (std::uint8_t) (pedals[channel] & ~pedal);
        }
        else if (data[1] == 120 || data[1] == 123) // all sound off, all notes off
            notes[channel].reset();
        else if (data[1] == 121) // reset all controllers
            pedals[channel] = 0;
    }
}

bool HeldOnChannels::anyHeld() const noexcept
{
    for (size_t channel = 0; channel < notes.size(); ++channel)
        if (notes[channel].any() || pedals[channel] != 0)
            return true;

    return false;
}

// At 48000 Hz a 10 s spell is 480000 frames, so a take last played at frame 1000 has ended by
// frame 481000. The negated comparison turns away a NaN rate as well as zero.
bool TakeCutter::hasEndedBy (std::int64_t frame, double sampleRate) const noexcept
{
    if (! inTake || held.anyHeld() || ! (sampleRate > 0.0))
        return false;

    return (double) (frame - lastEventFrame) >= std::ceil (quietSpell * sampleRate);
}

// An event never closes a take here: the caller asks hasEndedBy and calls end first, or the event
// joins the open take.
bool TakeCutter::add (std::int64_t frame, const std::uint8_t* data, int numBytes) noexcept
{
    const auto begins = ! inTake;
    inTake = true;
    lastEventFrame = frame;
    held.apply (data, numBytes);
    return begins;
}

// Clearing what is held keeps a note that never got its note-off from holding the next take open.
void TakeCutter::end() noexcept
{
    inTake = false;
    held.clear();
}
} // namespace quillotron::takes
