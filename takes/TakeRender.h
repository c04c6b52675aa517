// A take rendered to a WAV file: its instrument loaded and given the take's sound (the .fxp beside
// it), the take played offline, the audio written with its tail. No audio device, no window.
// Message thread (the main thread of `quillotron --render`, with JUCE's message manager made).
#pragma once

#include "TakeReader.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace quillotron::takes
{
struct RenderRequest
{
    juce::File take;
    /** Empty: defaultRenderFile (take). */
    juce::File output;
    /** Empty: $QUILLOTRON_PLUGIN_PATH when set, else the instrument the take names. */
    juce::File instrument;
    int blockSize = 512;
    /** Told after each block the frames rendered, the take's length in frames and its rate; called
        on the rendering thread. */
    std::function<void (std::int64_t frame, std::int64_t length, double sampleRate)> onProgress;
};

struct RenderResult
{
    /** Empty when the render was written. */
    juce::String error;
    juce::File output;
    double sampleRate = 0.0;
    int numChannels = 0;
    std::int64_t numFrames = 0, takeFrames = 0;
};

/** `<stem> render.wav` beside the take: `<stem>.wav` is the audio kept live. */
juce::File defaultRenderFile (const juce::File& take);

/** The instrument a take is rendered with: $QUILLOTRON_PLUGIN_PATH when set (relative to the
    working directory), else the path the take names; none when it names none. */
juce::File instrumentForTake (const Take& take);

/** The instrument's VST 2 plug-in loaded at the take's rate, with nothing shown: null and the
    reason when it will not load. */
std::unique_ptr<juce::AudioPluginInstance> loadInstrumentForRender (const juce::File& file, double sampleRate, int blockSize,
                                                                    juce::String& error);

/** The take's sound (a VST 2 program or bank file) given to the instrument; the reason when the file
    is missing or refused. */
juce::String restoreSound (juce::AudioPluginInstance& instrument, const juce::File& fxp);

/** Reads, loads, restores, plays and writes; a 32-bit float WAV at the take's rate with the
    instrument's output channels. A file that was there is replaced only by a whole render. */
RenderResult renderTakeToFile (const RenderRequest& request);
} // namespace quillotron::takes
