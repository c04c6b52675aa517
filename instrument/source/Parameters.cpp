// Parameter names and defaults, the curves from 0..1 to plain values, and their display text.

#include "Parameters.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace quill
{

namespace
{
// Holds the table of parameter defaults and turns each normalised 0..1 value into seconds, hertz,
// decibels and display text. The curve functions clamp their input first, and formatValue calls
// the same curves, so the text shown follows the value they compute. ParameterSet starts from the
// table and keeps one atomic per parameter, clamped when it is written. Rows here are indexed by
// ParamId, so their order must match that enum.
const ParamInfo paramInfos[kNumParams] = {
    { "Waveform", "Wave", 0.20f },
    { "Detune", "Detune", 0.35f },
    { "Cutoff", "Cutoff", 0.55f },
    { "Resonance", "Reso", 0.25f },
    { "Env Amount", "EnvAmt", 0.35f },
    { "Attack", "Attack", 0.15f },
    { "Decay", "Decay", 0.50f },
    { "Sustain", "Sustain", 0.70f },
    { "Release", "Release", 0.45f },
    { "Volume", "Volume", 0.85f },
};

// NaN passes through unchanged because both comparisons are false, so callers that must keep NaN
// out have to test for it themselves.
float clamp01 (float v) noexcept
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Time in seconds as "350" ms or "1.20" s.
void formatTime (float seconds, char* text, std::size_t textSize, char* unit, std::size_t unitSize) noexcept
{
    // The unit switches at one second: 0.35 gives "350" and "ms", 1.2 gives "1.20" and "s".
    if (seconds < 1.0f)
    {
        std::snprintf (text, textSize, "%.0f", (double) (seconds * 1000.0f));
        copyString (unit, "ms", unitSize);
    }
    else
    {
        std::snprintf (text, textSize, "%.2f", (double) seconds);
        copyString (unit, "s", unitSize);
    }
}
}

const ParamInfo& getParamInfo (int index) noexcept
{
    // An index out of range falls back to the first entry, so the returned reference is always
    // valid.
    return paramInfos[ParameterSet::isValidIndex (index) ? index : 0];
}

float waveSquareMix (float v) noexcept { return clamp01 (v); }
// Squaring gives finer control at the low end: 0.5 gives 7.5 cents, 1 gives 30.
float detuneCents (float v) noexcept { return 30.0f * clamp01 (v) * clamp01 (v); }
// Exponential, so equal steps multiply the frequency equally: 0 gives 20 Hz, 0.5 gives 600 Hz, 1
// gives 18 kHz.
float cutoffHz (float v) noexcept { return 20.0f * std::pow (900.0f, clamp01 (v)); }
float resonanceAmount (float v) noexcept { return clamp01 (v); }
float envAmountOctaves (float v) noexcept { return 6.0f * clamp01 (v); }
// Runs from 1 ms at 0 to 5 s at 1.
float attackSeconds (float v) noexcept { return 0.001f * std::pow (5000.0f, clamp01 (v)); }
// Runs from 5 ms at 0 through 200 ms at 0.5 to 8 s at 1, the same curve as the release.
float decaySeconds (float v) noexcept { return 0.005f * std::pow (1600.0f, clamp01 (v)); }
float sustainLevel (float v) noexcept { return clamp01 (v); }
float releaseSeconds (float v) noexcept { return 0.005f * std::pow (1600.0f, clamp01 (v)); }

float volumeDecibels (float v) noexcept
{
    // Linear in decibels above zero, from just over -60 up to +6; 0.85 gives -3.9 dB.
    return v <= 0.0f ? -1000.0f : -60.0f + 66.0f * clamp01 (v);
}

float volumeGain (float v) noexcept
{
    // Zero is handled apart so that the bottom of the range is exact silence, not a very small
    // gain.
    return v <= 0.0f ? 0.0f : std::pow (10.0f, volumeDecibels (v) / 20.0f);
}

void formatValue (int index, float v, char* text, std::size_t textSize, char* unit, std::size_t unitSize) noexcept
{
    // Both texts start empty, so an unknown index, or a value without a unit such as "Saw", leaves
    // no old content in the caller's buffers.
    copyString (text, "", textSize);
    copyString (unit, "", unitSize);
    v = clamp01 (v);

    switch (index)
    {
        case kWave:
            // The limits match the rounding below, so the ends read as names where the number
            // would otherwise round to 0 or 100.
            if (v < 0.005f)
                copyString (text, "Saw", textSize);
            else if (v > 0.995f)
                copyString (text, "Square", textSize);
            else
            {
                std::snprintf (text, textSize, "%.0f", (double) (v * 100.0f));
                copyString (unit, "% sqr", unitSize);
            }
            break;

        case kDetune:
            std::snprintf (text, textSize, "%.1f", (double) detuneCents (v));
            copyString (unit, "ct", unitSize);
            break;

        case kCutoff:
        {
            const float hz = cutoffHz (v);

            if (hz < 1000.0f)
            {
                std::snprintf (text, textSize, "%.0f", (double) hz);
                copyString (unit, "Hz", unitSize);
            }
            else
            {
                // Two decimals below 10 kHz and one from there on: 1250 Hz gives "1.25", 12500 Hz
                // gives "12.5".
                std::snprintf (text, textSize, "%.*f", hz < 10000.0f ? 2 : 1, (double) (hz / 1000.0f));
                copyString (unit, "kHz", unitSize);
            }
            break;
        }

        case kResonance:
        case kSustain:
            std::snprintf (text, textSize, "%.0f", (double) (v * 100.0f));
            copyString (unit, "%", unitSize);
            break;

        case kEnvAmount:
            std::snprintf (text, textSize, "%.1f", (double) envAmountOctaves (v));
            copyString (unit, "oct", unitSize);
            break;

        case kAttack: formatTime (attackSeconds (v), text, textSize, unit, unitSize); break;
        case kDecay: formatTime (decaySeconds (v), text, textSize, unit, unitSize); break;
        case kRelease: formatTime (releaseSeconds (v), text, textSize, unit, unitSize); break;

        case kVolume:
            if (v <= 0.0f)
                copyString (text, "-inf", textSize);
            else
                std::snprintf (text, textSize, "%.1f", (double) volumeDecibels (v));

            copyString (unit, "dB", unitSize);
            break;

        default:
            break;
    }
}

void copyString (char* dest, const char* src, std::size_t destSize) noexcept
{
    if (dest == nullptr || destSize == 0)
        return;

    std::size_t i = 0;

    // Stopping one short of destSize keeps room for the terminator: a size of 8 copies at most 7
    // characters. A null source gives an empty string.
    for (; src != nullptr && src[i] != 0 && i + 1 < destSize; ++i)
        dest[i] = src[i];

    dest[i] = 0;
}

//==============================================================================
ParameterSet::ParameterSet() noexcept
{
    for (int i = 0; i < kNumParams; ++i)
        values[(std::size_t) i].store (paramInfos[i].defaultValue);
}

float ParameterSet::get (int index) const noexcept
{
    // Relaxed order is enough for single values, but a reader can see old and new values mixed
    // while another thread sets several parameters.
    return isValidIndex (index) ? values[(std::size_t) index].load (std::memory_order_relaxed) : 0.0f;
}

void ParameterSet::set (int index, float value) noexcept
{
    // NaN has to be caught here because clamp01 would let it through into the stored value.
    if (! isValidIndex (index) || std::isnan (value))
        return;

    values[(std::size_t) index].store (clamp01 (value), std::memory_order_relaxed);
}

} // namespace quill
