// The envelope, filter and oscillators of a voice, rendered on the audio thread.

#include "Voice.h"
#include "DspHelpers.h"

#include <cmath>

namespace quill
{

// Audio thread.
float Envelope::next (const VoiceControls& c) noexcept
{
    switch (stage)
    {
        case Stage::attack:
            level += (1.3f - level) * c.attackCoef;

            if (level >= 1.0f)
            {
                level = 1.0f;
                stage = Stage::decay;
            }
            break;

        case Stage::decay:
            level += (c.sustain - level) * c.decayCoef;
            break;

        case Stage::release:
            level -= level * c.releaseCoef;

            if (level < 1.0e-4f)
                reset();
            break;

        case Stage::idle:
            break;
    }

    return level;
}

//==============================================================================
void LowPass::setCoefficients (float g, float k) noexcept
{
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

// Audio thread.
float LowPass::process (float x) noexcept
{
    // The tiny offset keeps the integrators out of denormal range on targets without flush-to-zero.
    const float v0 = dsp::fastTanh (x) + 1.0e-18f;
    const float v3 = v0 - ic2;
    const float v1 = a1 * ic1 + a2 * v3;
    const float v2 = ic2 + a2 * ic1 + a3 * v3;
    ic1 = 2.0f * v1 - ic1;
    ic2 = 2.0f * v2 - ic2;
    return v2;
}

//==============================================================================
void Voice::start (int noteNumber, float newVelocity, std::uint32_t order, bool wasIdle) noexcept
{
    note = noteNumber;
    keyDown = true;
    sustainedByPedal = false;
    startOrder = order;
    velocity = newVelocity;
    velocityGain = 0.25f + 0.75f * newVelocity * newVelocity;

    if (wasIdle)
    {
        // Fresh voices start at a known phase for a consistent attack; the second
        // oscillator gets a random offset so unison doesn't sound phasey. Stolen voices keep
        // their phase and envelope level so the handover doesn't click. The offsets run from
        // the seed again whenever the whole synth has fallen silent (resetRandom()).
        randomState = randomState * 1664525u + 1013904223u;
        phases[0] = 0.0f;
        phases[1] = (float) (randomState >> 8) / 16777216.0f;
        filters[0].reset();
        filters[1].reset();
    }

    env.trigger();
}

void Voice::kill() noexcept
{
    env.reset();
    filters[0].reset();
    filters[1].reset();
    note = -1;
    keyDown = false;
    sustainedByPedal = false;
}

// Audio thread.
void Voice::updateControls (const VoiceControls& c) noexcept
{
    const float pitch = (float) (note - 69) + c.bendSemitones;
    const float baseHz = 440.0f * std::exp2 (pitch / 12.0f);
    const float spread = std::exp2 (c.detuneSemitones / 24.0f);
    const float nyquistLimit = 0.45f;
    incs[0] = std::fmin (baseHz * spread / c.sampleRate, nyquistLimit);
    incs[1] = std::fmin (baseHz / spread / c.sampleRate, nyquistLimit);

    // Filter follows the keyboard by half, opens with velocity and with the envelope.
    const float keyTrack = 0.5f * (float) (note - 60) / 12.0f;
    const float velocityOctaves = (velocity - 0.6f) * 1.2f;
    const float envNow = env.getLevel();
    const float octaves = c.cutoffOctaves + keyTrack + velocityOctaves + c.envOctaves * envNow;
    const float cutoff = std::fmin (std::fmax (std::exp2 (octaves), 20.0f), 0.42f * c.sampleRate);
    const float g = std::tan (dsp::pi * cutoff / c.sampleRate);
    const float k = 2.0f - 1.94f * c.resonance;
    filters[0].setCoefficients (g, k);
    filters[1].setCoefficients (g, k);

    squareGain = 0.75f * c.squareMix;
    sawGain = 1.0f - c.squareMix;
}

// Audio thread.
void Voice::render (float* left, float* right, int numSamples, const VoiceControls& c) noexcept
{
    constexpr float nearSide = 0.78f, farSide = 0.34f, voiceGain = 0.65f;

    for (int i = 0; i < numSamples; ++i)
    {
        float osc[2];

        for (int o = 0; o < 2; ++o)
        {
            const float t = phases[o];
            const float dt = incs[o];
            const float saw = 2.0f * t - 1.0f - dsp::polyBlep (t, dt);
            float half = t + 0.5f;
            half -= half >= 1.0f ? 1.0f : 0.0f;
            const float square = (t < 0.5f ? 1.0f : -1.0f) + dsp::polyBlep (t, dt) - dsp::polyBlep (half, dt);

            osc[o] = filters[o].process (sawGain * saw + squareGain * square);

            float next = t + dt;
            next -= next >= 1.0f ? 1.0f : 0.0f;
            phases[o] = next;
        }

        const float amp = env.next (c) * velocityGain * voiceGain;
        left[i] += amp * (nearSide * osc[0] + farSide * osc[1]);
        right[i] += amp * (farSide * osc[0] + nearSide * osc[1]);

        if (! env.isActive())
        {
            kill();
            break;
        }
    }
}

} // namespace quill
