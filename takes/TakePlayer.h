// Playing a take through an instrument offline, block by block, as fast as the machine goes, and on
// past its last event until the sound dies away. The thread that renders (the render's main thread).
#pragma once

#include "TakeReader.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quillotron::takes
{
/** The position an instrument reads during a render: the steady song of a device without a
    transport (not rolling, the position counting on), at the take's tempo and metre, from the
    take's first frame. */
class TakePlayHead final : public juce::AudioPlayHead
{
public:
    explicit TakePlayHead (const Take& take);

    void setFrame (std::int64_t frame) noexcept;
    juce::Optional<PositionInfo> getPosition() const override { return position; }

private:
    PositionInfo position;
    double sampleRate, beatsPerMinute;
    int numerator, denominator;
};

class TakePlayer
{
public:
    /** Below this for a second, the sound has died away. */
    static constexpr float quietGain = 3.1622776e-5f; // -90 dBFS
    static constexpr double quietSeconds = 1.0;
    /** The tail of a sound that never dies away (a note held at the take's end) ends here. */
    static constexpr double maxTailSeconds = 30.0;

    /** Both borrowed, for the player's life: the take and the instrument, prepared by the caller at
        the take's rate and a block size of at least blockSize. The play-head is lent to the
        instrument until the player goes. */
    TakePlayer (const Take& take, juce::AudioPluginInstance& instrument, int blockSize);
    ~TakePlayer();

    /** Renders the next block into the output (resized here to the instrument's output channels and
        at most the block size) and returns the number of frames that count; 0 once the take and
        its tail are over. The last block is cut where the sound has been quiet for a second. */
    int renderNextBlock (juce::AudioBuffer<float>& output);

    int getNumOutputChannels() const noexcept { return numOutputs; }
    /** The frames rendered so far. */
    std::int64_t getFrame() const noexcept { return frame; }
    bool isInTail() const noexcept { return frame >= take.getLengthInFrames(); }

private:
    const Take& take;
    juce::AudioPluginInstance& instrument;
    const int blockSize, numOutputs;
    const std::int64_t quietFramesNeeded, lastFrame;
    TakePlayHead playHead;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::size_t nextEvent = 0;
    std::int64_t frame = 0, quietFrames = 0;
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE (TakePlayer)
};
} // namespace quillotron::takes
