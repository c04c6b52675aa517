// A take's files written for a test: a performance at its frames as a take's MIDI file of either
// timing, and the instrument's sound beside it.
#pragma once

#include "TakeBytes.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace quillotron::test
{
struct PlayedEvent
{
    std::int64_t frame;
    takebytes::Bytes bytes;
};

/** A take of these events, the first at frame 0: ticks that are frames at 120 BPM, or 960 to the
    quarter at 37 BPM with each event's frame in its frame event. */
inline takebytes::Bytes takeFileOf (const std::vector<PlayedEvent>& events, std::uint32_t rate, bool ticksAreFrames,
                                    const std::string& instrument = "/usr/lib/vst/Quillotron.so", std::uint8_t numerator = 4,
                                    std::uint8_t denominatorPower = 2)
{
    using namespace takebytes;
    const auto bpm = ticksAreFrames ? 120.0 : 37.0;
    const auto ticksPerQuarter = ticksAreFrames ? (int) std::lround (60.0 * rate / bpm) : 960;
    auto track = takeOpening (rate, ticksAreFrames, (std::uint32_t) std::lround (60.0e6 / bpm), instrument, "Quillotron", numerator, denominatorPower);
    std::int64_t lastTick = 0;

    for (const auto& event : events)
    {
        const auto tick = ticksAreFrames ? event.frame : (std::int64_t) std::floor ((double) event.frame / rate * bpm / 60.0 * ticksPerQuarter);
        const auto delta = (std::uint32_t) (tick - lastTick);
        lastTick = tick;

        if (ticksAreFrames)
            track = join ({ track, played (delta, event.bytes) });
        else
            track = join ({ track, frameEvent (delta, (std::uint64_t) event.frame), played (0, event.bytes) });
    }

    return midiFile (ticksPerQuarter, join ({ track, endOfTrack() }));
}

/** The instrument's sound as a VST 2 program file. */
inline juce::MemoryBlock soundFileOf (juce::AudioPluginInstance& instrument)
{
    juce::MemoryBlock sound;
    juce::VSTPluginFormat::saveToFXBFile (&instrument, sound, false);
    return sound;
}

inline bool writeTake (const juce::File& mid, const takebytes::Bytes& take, const juce::MemoryBlock& sound)
{
    return mid.replaceWithData (take.data(), take.size()) && mid.withFileExtension ("fxp").replaceWithData (sound.getData(), sound.getSize());
}

struct WavContents
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
    bool isFloat = false;
};

inline WavContents readWav (const juce::File& file)
{
    WavContents contents;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        return contents;

    contents.sampleRate = reader->sampleRate;
    contents.bitsPerSample = reader->bitsPerSample;
    contents.isFloat = reader->usesFloatingPointData;
    contents.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&contents.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return contents;
}
} // namespace quillotron::test
