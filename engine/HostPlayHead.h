// The play-head the instrument reads its time from: JACK's transport where the device has one,
// else a song that stands still at 120 BPM in 4/4 while its position counts on.
#pragma once

#include "DevicePeriod.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace quillotron
{
/** Written on the audio thread at the start of each block, and read there by the instrument
    (a VST 2 time-info request) during the block: no lock, no allocation. */
class HostPlayHead final : public juce::AudioPlayHead
{
public:
    static constexpr double defaultBeatsPerMinute = 120.0;

    /** Message thread, before the device starts. */
    void prepare (double sampleRate);

    //==============================================================================
    // Audio thread.
    /** Sets the position for a block that starts offset frames into the device's period, from the
        device's transport when it has one (null: none). */
    void beginBlock (const TransportSnapshot* periodTransport, int offsetInPeriod) noexcept;
    /** Counts the block's frames towards the position reported without a transport. */
    void endBlock (int numSamples) noexcept
    {
        framesSinceStart += numSamples;
        nextFrame += numSamples;
    }

    juce::Optional<PositionInfo> getPosition() const override { return position; }

private:
    PositionInfo position;
    double secondsPerSample = 1.0 / 44100.0;
    std::int64_t framesSinceStart = 0;
    std::int64_t nextFrame = 0;   // where the block after this one starts, at the same pace
    std::int64_t frameOffset = 0; // added to the transport's frame or the frames played, without a master
    std::int64_t lastBase = 0;    // the transport's frame (or the frames played) at the last block
    bool startedBlocks = false, wasRolling = false;
    bool steadySongSet = false; // the steady song's tempo and metre are in position
};
} // namespace quillotron
