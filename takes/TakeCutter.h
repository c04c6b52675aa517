// Where one take ends and the next begins: a take ends once nothing has been played for the quiet
// spell with every note and pedal up. Take writer thread.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

namespace quillotron::takes
{
/** How long nothing is played, with every note and pedal up, before a take ends. */
inline constexpr double quietSpellSeconds = 10.0;

/** Which notes sound and which pedals are down, on each of the 16 channels. */
class HeldOnChannels
{
public:
    void apply (const std::uint8_t* data, int numBytes) noexcept;
    bool anyHeld() const noexcept;
    void clear() noexcept { *this = {}; }

private:
    std::array<std::bitset<128>, 16> notes {};
    std::array<std::uint8_t, 16> pedals {}; // a bit each: sustain, sostenuto, soft
};

class TakeCutter
{
public:
    explicit TakeCutter (double quietSeconds = quietSpellSeconds) : quietSpell (quietSeconds) {}

    bool isInTake() const noexcept { return inTake; }

    /** Whether the take has ended by `frame`: the quiet spell has passed since its last event and
        nothing is held. */
    bool hasEndedBy (std::int64_t frame, double sampleRate) const noexcept;

    /** An event at its frame; true when it begins a new take (none was open). */
    bool add (std::int64_t frame, const std::uint8_t* data, int numBytes) noexcept;

    /** The open take is closed; the next event begins another. */
    void end() noexcept;

    std::int64_t getLastEventFrame() const noexcept { return lastEventFrame; }

private:
    double quietSpell;
    bool inTake = false;
    std::int64_t lastEventFrame = 0;
    HeldOnChannels held;
};
} // namespace quillotron::takes
