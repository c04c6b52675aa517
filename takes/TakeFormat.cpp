/*
 * Picks a take's MIDI division and tempo so that one tick lasts exactly one sample frame where
 * whole numbers allow it, and otherwise keeps the fallback division with the tempo rounded to a
 * microsecond.
 */
#include "TakeFormat.h"

#include <algorithm>
#include <cmath>

namespace quillotron::takes
{
TakeTiming chooseTakeTiming (double sampleRate, double bpm) noexcept
{
    TakeTiming timing;

    if (! (bpm > 0.0) || ! (sampleRate > 0.0) || ! std::isfinite (bpm) || ! std::isfinite (sampleRate))
        return timing;

    const auto microseconds = 60.0e6 / bpm;
    timing.microsecondsPerQuarter = (std::uint32_t) std::clamp (std::lround (microseconds), 1L, 0xffffffL);

    // At 48000 Hz and 120 bpm a quarter is 24000 ticks and 500000 microseconds, and both products
    // are 24000000000, which needs 64 bits. At 96000 Hz it would be 48000 ticks, past the 15-bit
    // division, so the fallback stands.
    const auto ticks = 60.0 * sampleRate / bpm;
    const auto wholeTicks = std::round (ticks);
    const auto wholeMicroseconds = std::round (microseconds);

    // A tick is a frame when ticks * 1e6 / microseconds == rate exactly, in whole numbers.
    if (wholeTicks >= 1.0 && wholeTicks <= 32767.0 && wholeMicroseconds <= 0xffffff
        && std::abs (ticks - wholeTicks) < 1.0e-9 && std::abs (microseconds - wholeMicroseconds) < 1.0e-9
        && std::round (sampleRate) == sampleRate
        && (std::int64_t) wholeTicks * 1000000 == (std::int64_t) wholeMicroseconds * (std::int64_t) sampleRate)
    {
        timing.ticksPerQuarter = (int) wholeTicks;
        timing.microsecondsPerQuarter = (std::uint32_t) wholeMicroseconds;
        timing.ticksAreFrames = true;
    }

    return timing;
}
} // namespace quillotron::takes
