// The constants of a take's MIDI file, shared by the writer and the reader. takes/README.md
// describes the file.
#pragma once

#include <cstdint>
#include <optional>

namespace quillotron::takes
{
/** MIDI's manufacturer ID for private use, then the two letters of each of our meta events. */
inline constexpr std::uint8_t privateManufacturerId = 0x7d;
inline constexpr std::uint8_t headerMark[] = { 0x51, 0x48 }; // "QH": this file is a take
inline constexpr std::uint8_t frameMark[] = { 0x51, 0x46 };  // "QF": the next event's frame

/** The division used when a tick cannot be a frame. */
inline constexpr int fallbackTicksPerQuarter = 960;

/** The text event's prefix before the plug-in's path. */
inline constexpr const char* instrumentTextPrefix = "instrument: ";

struct TakeTiming
{
    int ticksPerQuarter = fallbackTicksPerQuarter;
    std::uint32_t microsecondsPerQuarter = 500000;
    bool ticksAreFrames = false;
};

/** The division and tempo for a take at this rate and tempo (see takes/README.md). */
TakeTiming chooseTakeTiming (double sampleRate, double bpm) noexcept;
} // namespace quillotron::takes
