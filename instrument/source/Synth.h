// The polyphonic synth: its voices, the MIDI they play, parameter smoothing and the output stage.
#pragma once

#include "Parameters.h"
#include "Voice.h"

#include <cstdint>

namespace quill
{

struct MidiMessage
{
    int offset = 0; // sample position inside the block
    std::uint8_t data[3] = {};
};

// Voice allocation, MIDI handling, smoothing and the master stage. The output is a function of
// the parameters and of the events' frames counted from the last moment every voice was idle,
// however the host cuts its blocks.
// prepare() and reset() belong to the host's setup calls; everything else runs on the audio thread.
class Synth
{
public:
    static constexpr int numVoices = 16;
    // Smoothed controls move once every controlStep frames, on a grid that runs on across blocks
    // and events and restarts when an event finds the synth silent.
    static constexpr int controlStep = 16;

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    // Audio thread. Messages must be in time order; offsets are clamped into the block.
    void process (const ParameterSet& params, const MidiMessage* messages, int numMessages,
                  float* left, float* right, int numSamples) noexcept;

    int getNumActiveVoices() const noexcept;

private:
    struct Smoothed
    {
        float current = 0.0f, target = 0.0f;
        void snap() noexcept { current = target; }
    };

    void readTargets (const ParameterSet& params) noexcept;
    void renderVoices (float* left, float* right, int start, int end) noexcept;
    void stepControls() noexcept;
    void startFromSilence() noexcept;
    void handleMidi (const std::uint8_t* data) noexcept;
    void noteOn (int note, int velocity) noexcept;
    void noteOff (int note) noexcept;
    void setPedal (bool down) noexcept;
    void releaseAll() noexcept;
    Voice& findVoiceFor (int note) noexcept;

    Voice voices[numVoices];
    VoiceControls controls;
    float sampleRate = 44100.0f;
    std::uint32_t noteCounter = 0;
    bool pedalDown = false;
    int framesToStep = 0; // until the next step of the control grid; 0 = step before the next frame

    Smoothed squareMix, detune, cutoffOct, resonance, envOctaves, sustain, bend, modWheel, gain;
    float stepSmoothing = 1.0f; // share of the distance to cover in one control step
    float gainCoef = 1.0f;
};

} // namespace quill
