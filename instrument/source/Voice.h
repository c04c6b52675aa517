// One voice of the synth and its parts: the ADSR envelope and the low-pass filter.
#pragma once

#include <cstdint>

namespace quill
{

// Values shared by all voices, already smoothed by the Synth and moved on its control grid.
struct VoiceControls
{
    float sampleRate = 44100.0f;
    float squareMix = 0.0f;       // 0 = saw, 1 = square
    float detuneSemitones = 0.0f; // total spread between the two oscillators
    float bendSemitones = 0.0f;
    float cutoffOctaves = 0.0f; // log2 of the base cutoff in Hz
    float envOctaves = 0.0f;    // how far the envelope opens the filter
    float resonance = 0.0f;     // 0..1
    float attackCoef = 1.0f;
    float decayCoef = 1.0f;
    float releaseCoef = 1.0f;
    float sustain = 1.0f;
};

// Analogue-style ADSR: one-pole segments, attack aims past 1 so it ends in finite time.
class Envelope
{
public:
    enum class Stage
    {
        idle,
        attack,
        decay,
        release
    };

    void trigger() noexcept { stage = Stage::attack; }
    void release() noexcept
    {
        if (stage != Stage::idle)
            stage = Stage::release;
    }
    void reset() noexcept
    {
        stage = Stage::idle;
        level = 0.0f;
    }
    bool isActive() const noexcept { return stage != Stage::idle; }
    bool isReleasing() const noexcept { return stage == Stage::release; }
    float getLevel() const noexcept { return level; }

    float next (const VoiceControls& c) noexcept; // audio thread

private:
    Stage stage = Stage::idle;
    float level = 0.0f;
};

// Zero-delay-feedback state-variable low-pass (trapezoidal integrators), stable at any setting.
class LowPass
{
public:
    void setCoefficients (float g, float k) noexcept;
    float process (float x) noexcept; // audio thread
    void reset() noexcept { ic1 = ic2 = 0.0f; }

private:
    float a1 = 1.0f, a2 = 0.0f, a3 = 0.0f;
    float ic1 = 0.0f, ic2 = 0.0f;
};

// One note: two detuned PolyBLEP oscillators (saw/square morph), each through its own filter,
// spread left and right.
class Voice
{
public:
    // Call updateControls() after starting, so the new note's pitch and cutoff apply from its first sample.
    void start (int noteNumber, float velocity, std::uint32_t order, bool wasIdle) noexcept;
    void release() noexcept { env.release(); }
    void kill() noexcept;

    // Back to the random offsets a new instance draws; for when the whole synth has fallen silent.
    void resetRandom() noexcept { randomState = initialRandomState; }

    // Audio thread: takes the pitch, filter and wave shape from c. The Synth calls it on each step
    // of its control grid and when the voice starts, never in between, so where render() is cut
    // changes nothing.
    void updateControls (const VoiceControls& c) noexcept;

    // Audio thread: adds numSamples into left/right at the settings of the last updateControls();
    // the envelope follows c sample by sample.
    void render (float* left, float* right, int numSamples, const VoiceControls& c) noexcept;

    bool isActive() const noexcept { return env.isActive(); }
    bool isReleasing() const noexcept { return env.isReleasing(); }
    float getLevel() const noexcept { return env.getLevel(); }

    int note = -1;
    bool keyDown = false;          // note-on seen, note-off not yet
    bool sustainedByPedal = false; // note-off arrived while the pedal was down
    std::uint32_t startOrder = 0;

private:
    Envelope env;
    LowPass filters[2];
    float phases[2] = { 0.0f, 0.0f };
    float velocity = 1.0f;
    float velocityGain = 1.0f;
    float incs[2] = { 0.0f, 0.0f };
    float sawGain = 1.0f, squareGain = 0.0f;

    static constexpr std::uint32_t initialRandomState = 0x1234567u;
    std::uint32_t randomState = initialRandomState;
};

} // namespace quill
