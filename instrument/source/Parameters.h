// The instrument's parameters: names and defaults, plain values and display text, and the current
// values, which the audio thread, the editor and the host all read and write.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace quill
{

enum ParamId
{
    kWave = 0,
    kDetune,
    kCutoff,
    kResonance,
    kEnvAmount,
    kAttack,
    kDecay,
    kSustain,
    kRelease,
    kVolume,
    kNumParams
};

struct ParamInfo
{
    const char* name;      // full name, shown in the editor
    const char* shortName; // fits the host's small parameter-name buffer
    float defaultValue;    // normalised 0..1
};

const ParamInfo& getParamInfo (int index) noexcept;

//==============================================================================
// Normalised (0..1) to plain values. Shared by the DSP, the display text and the editor.
float waveSquareMix (float v) noexcept; // 0 = saw, 1 = square
float detuneCents (float v) noexcept;   // spread between the two oscillators
float cutoffHz (float v) noexcept;
float resonanceAmount (float v) noexcept; // 0..1
float envAmountOctaves (float v) noexcept;
float attackSeconds (float v) noexcept;
float decaySeconds (float v) noexcept;
float sustainLevel (float v) noexcept;
float releaseSeconds (float v) noexcept;
float volumeDecibels (float v) noexcept; // -inf (returned as -1000) at 0
float volumeGain (float v) noexcept;

// Value and unit as separate texts, each short enough for the host's 8-byte buffers.
void formatValue (int index, float v, char* text, std::size_t textSize, char* unit, std::size_t unitSize) noexcept;

// Copies with truncation and always terminates (if size > 0).
void copyString (char* dest, const char* src, std::size_t destSize) noexcept;

//==============================================================================
// The current parameter values; read and written from any thread.
class ParameterSet
{
public:
    ParameterSet() noexcept;

    float get (int index) const noexcept;
    void set (int index, float value) noexcept; // clamps to 0..1, ignores NaN

    static bool isValidIndex (int index) noexcept { return index >= 0 && index < kNumParams; }

private:
    std::array<std::atomic<float>, kNumParams> values;
};

} // namespace quill
