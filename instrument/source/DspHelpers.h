// Inline DSP pieces the voices and the synth share, all safe to call on the audio thread.
#pragma once

#include <cmath>

// Small inline building blocks for the audio thread. None of them allocates or blocks.
namespace quill::dsp
{

constexpr float pi = 3.14159265358979f;

// Residual that removes the step discontinuity's aliasing; t is the phase in [0, 1), dt the increment.
inline float polyBlep (float t, float dt) noexcept
{
    if (t < dt)
    {
        t /= dt;
        return t + t - t * t - 1.0f;
    }

    if (t > 1.0f - dt)
    {
        t = (t - 1.0f) / dt;
        return t * t + t + t + 1.0f;
    }

    return 0.0f;
}

// Rational tanh approximation, exact at 0 and clamped to +/-1 beyond +/-3.
inline float fastTanh (float x) noexcept
{
    if (x > 3.0f)
        return 1.0f;
    if (x < -3.0f)
        return -1.0f;

    const float x2 = x * x;
    return x * (27.0f + x2) / (27.0f + 9.0f * x2);
}

// Linear below 0.8, then bends smoothly towards +/-1 and never exceeds it.
inline float softLimit (float x) noexcept
{
    if (x != x)
        return 0.0f;

    constexpr float knee = 0.8f;
    const float ax = std::fabs (x);

    if (ax <= knee)
        return x;

    const float y = knee + (1.0f - knee) * fastTanh ((ax - knee) / (1.0f - knee));
    return x < 0.0f ? -y : y;
}

// One-pole coefficient reaching 1 - 1/e of the way after `seconds`.
inline float onePoleCoefficient (float seconds, float sampleRate) noexcept
{
    const float samples = seconds * sampleRate;
    return samples <= 1.0f ? 1.0f : 1.0f - std::exp (-1.0f / samples);
}

} // namespace quill::dsp

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define QUILLOTRON_HAS_MXCSR 1
#endif

namespace quill::dsp
{

// Sets flush-to-zero and denormals-are-zero for the scope of one audio callback.
class ScopedNoDenormals
{
public:
#if QUILLOTRON_HAS_MXCSR
    ScopedNoDenormals() noexcept : saved (_mm_getcsr())
    {
        _mm_setcsr (saved | 0x8040u);
    }
    ~ScopedNoDenormals() { _mm_setcsr (saved); }

private:
    unsigned int saved;
#else
    ScopedNoDenormals() noexcept
    {
    }
#endif
};

} // namespace quill::dsp
