// The synth on the audio thread: MIDI at its sample, voices between the steps of smoothed controls.

#include "Synth.h"
#include "DspHelpers.h"

#include <cmath>

namespace quill
{

void Synth::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 1000.0 ? (float) newSampleRate : 44100.0f;
    controls.sampleRate = sampleRate;

    // 15 ms time constant keeps knob moves free of zipper noise but still responsive.
    const float perSample = dsp::onePoleCoefficient (0.015f, sampleRate);

    stepSmoothing = 1.0f - std::pow (1.0f - perSample, (float) controlStep);

    gainCoef = perSample;
    reset();
}

void Synth::reset() noexcept
{
    for (auto& v : voices)
        v.kill();

    pedalDown = false;
    bend.target = 0.0f;
    modWheel.target = 0.0f;
    framesToStep = 0;
}

int Synth::getNumActiveVoices() const noexcept
{
    int n = 0;

    for (const auto& v : voices)
        n += v.isActive() ? 1 : 0;

    return n;
}

//==============================================================================
// Audio thread.
void Synth::process (const ParameterSet& params, const MidiMessage* messages, int numMessages,
                     float* left, float* right, int numSamples) noexcept
{
    readTargets (params);

    for (int i = 0; i < numSamples; ++i)
        left[i] = right[i] = 0.0f;

    int pos = 0;
    const int last = numSamples > 0 ? numSamples - 1 : 0;

    for (int m = 0; m < numMessages; ++m)
    {
        int at = messages[m].offset;
        at = at < pos ? pos : (at > last ? last : at);
        renderVoices (left, right, pos, at);
        pos = at;

        if (getNumActiveVoices() == 0)
            startFromSilence();

        handleMidi (messages[m].data);
    }

    renderVoices (left, right, pos, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        gain.current += (gain.target - gain.current) * gainCoef;
        left[i] = dsp::softLimit (left[i] * gain.current);
        right[i] = dsp::softLimit (right[i] * gain.current);
    }
}

void Synth::readTargets (const ParameterSet& params) noexcept
{
    squareMix.target = waveSquareMix (params.get (kWave));
    detune.target = detuneCents (params.get (kDetune)) / 100.0f;
    // Smoothed in octaves, so a sweep moves evenly in pitch and the mod wheel can simply be added.
    cutoffOct.target = std::log2 (cutoffHz (params.get (kCutoff)));
    resonance.target = resonanceAmount (params.get (kResonance));
    envOctaves.target = envAmountOctaves (params.get (kEnvAmount));
    sustain.target = sustainLevel (params.get (kSustain));
    gain.target = volumeGain (params.get (kVolume));

    // The attack heads for 1.3 and ends at 1.0, with 0.3 of the 1.3 left, so the knob's time
    // equals ln (1.3 / 0.3), about 1.47, time constants. Decay gets to within 1 % of its distance
    // to sustain in its time, and a release from full level falls to 1e-4, where the envelope goes
    // idle.
    controls.attackCoef = dsp::onePoleCoefficient (attackSeconds (params.get (kAttack)) / std::log (1.3f / 0.3f), sampleRate);
    controls.decayCoef = dsp::onePoleCoefficient (decaySeconds (params.get (kDecay)) / std::log (100.0f), sampleRate);
    controls.releaseCoef = dsp::onePoleCoefficient (releaseSeconds (params.get (kRelease)) / std::log (10000.0f), sampleRate);
}

// Audio thread. Whatever came before the silence is forgotten, so that from here on the synth
// plays as a new instance with the same parameters would: the smoothers sit on their targets, the
// voices draw their random offsets from the seed again and the control grid starts on this frame.
// A new instance comes here too, at its first event.
void Synth::startFromSilence() noexcept
{
    for (auto* s : { &squareMix, &detune, &cutoffOct, &resonance, &envOctaves, &sustain, &bend, &modWheel, &gain })
        s->snap();

    for (auto& v : voices)
        v.resetRandom();

    noteCounter = 0;
    stepControls();
    framesToStep = controlStep;
}

void Synth::stepControls() noexcept
{
    const float k = stepSmoothing;

    for (auto* s : { &squareMix, &detune, &cutoffOct, &resonance, &envOctaves, &sustain, &bend, &modWheel })
        s->current += (s->target - s->current) * k;

    controls.squareMix = squareMix.current;
    controls.detuneSemitones = detune.current;
    controls.cutoffOctaves = cutoffOct.current + 2.5f * modWheel.current;
    controls.resonance = resonance.current;
    controls.envOctaves = envOctaves.current;
    controls.sustain = sustain.current;
    controls.bendSemitones = bend.current;

    for (auto& v : voices)
        if (v.isActive())
            v.updateControls (controls);
}

// Audio thread. An event or the block's end only cuts the rendering; the controls step every
// controlStep frames however the frames are cut. A step due on an event's frame comes after the
// event, so a bend or a controller takes effect on the first step at or after its frame: up to
// controlStep - 1 frames late. Notes start on their own frame (see noteOn()).
void Synth::renderVoices (float* left, float* right, int start, int end) noexcept
{
    while (start < end)
    {
        if (framesToStep == 0)
        {
            stepControls();
            framesToStep = controlStep;
        }

        const int n = end - start < framesToStep ? end - start : framesToStep;

        for (auto& v : voices)
            if (v.isActive())
                v.render (left + start, right + start, n, controls);

        start += n;
        framesToStep -= n;
    }
}

//==============================================================================
// Audio thread. Listens on all channels.
void Synth::handleMidi (const std::uint8_t* data) noexcept
{
    const int status = data[0] & 0xf0;
    const int d1 = data[1] & 0x7f;
    const int d2 = data[2] & 0x7f;

    switch (status)
    {
        case 0x90:
            if (d2 > 0)
                noteOn (d1, d2);
            else
                noteOff (d1);
            break;

        case 0x80:
            noteOff (d1);
            break;

        case 0xe0:
            // The 14-bit value rests at 8192: 0 gives -2 semitones, 8192 gives 0 and 16383 just
            // under +2.
            bend.target = 2.0f * (float) ((d2 << 7 | d1) - 8192) / 8192.0f;
            break;

        case 0xb0:
            switch (d1)
            {
                case 1: modWheel.target = (float) d2 / 127.0f; break;
                case 64: setPedal (d2 >= 64); break;
                case 120:
                    for (auto& v : voices)
                        v.kill();
                    break;
                case 121:
                    bend.target = 0.0f;
                    modWheel.target = 0.0f;
                    setPedal (false);
                    break;
                case 123: releaseAll(); break;
                default: break;
            }
            break;

        default:
            break;
    }
}

void Synth::noteOn (int note, int velocity) noexcept
{
    Voice& v = findVoiceFor (note);
    v.start (note, (float) velocity / 127.0f, ++noteCounter, ! v.isActive());

    // The note's own pitch and cutoff from its first sample, at the controls of the last step.
    v.updateControls (controls);
}

Voice& Synth::findVoiceFor (int note) noexcept
{
    // The same key again reuses its own voice, so repeated notes don't pile up.
    for (auto& v : voices)
        if (v.isActive() && v.note == note)
            return v;

    for (auto& v : voices)
        if (! v.isActive())
            return v;

    // Steal: the quietest releasing voice, otherwise the oldest one.
    Voice* quietest = nullptr;

    for (auto& v : voices)
        if (v.isReleasing() && (quietest == nullptr || v.getLevel() < quietest->getLevel()))
            quietest = &v;

    if (quietest != nullptr)
        return *quietest;

    Voice* oldest = &voices[0];

    // Unsigned subtraction survives the counter wrapping: order 0xfffffffe minus 2 gives
    // 0xfffffffc, above 0x80000000, so it ranks as older.
    for (auto& v : voices)
        if (v.startOrder - oldest->startOrder > 0x80000000u) // wrap-safe "older than"
            oldest = &v;

    return *oldest;
}

void Synth::noteOff (int note) noexcept
{
    for (auto& v : voices)
    {
        if (v.isActive() && v.keyDown && v.note == note)
        {
            v.keyDown = false;

            if (pedalDown)
                v.sustainedByPedal = true;
            else
                v.release();
        }
    }
}

void Synth::setPedal (bool down) noexcept
{
    pedalDown = down;

    if (down)
        return;

    // A key struck again under the pedal had its flag cleared by start, so it sounds on.
    for (auto& v : voices)
    {
        if (v.sustainedByPedal)
        {
            v.sustainedByPedal = false;
            v.release();
        }
    }
}

void Synth::releaseAll() noexcept
{
    for (auto& v : voices)
    {
        // Both flags go, so a later note-off or pedal-up finds nothing to do on these voices.
        v.keyDown = false;
        v.sustainedByPedal = false;
        v.release();
    }
}

} // namespace quill
