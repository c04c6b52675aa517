// Turning the device's transport, or the frames played, into the position the instrument sees.

#include "HostPlayHead.h"

#include <cmath>

namespace quillotron
{
void HostPlayHead::prepare (double newSampleRate)
{
    secondsPerSample = 1.0 / (newSampleRate > 0.0 ? newSampleRate : 44100.0);
    framesSinceStart = 0;
    nextFrame = 0;
    frameOffset = 0;
    lastBase = 0;
    startedBlocks = false;
    wasRolling = false;
    position = {};
    position.setIsRecording (false);
    position.setIsLooping (false);
    steadySongSet = false;
    beginBlock (nullptr, 0);
}

// The position is changed in place, and the steady song's tempo and metre only when it starts: this
// runs for every block, and a new PositionInfo is some two dozen fields.
void HostPlayHead::beginBlock (const TransportSnapshot* periodTransport, int offsetInPeriod) noexcept
{
    const auto rolling = periodTransport != nullptr && periodTransport->playing;
    const auto hasBeats = periodTransport != nullptr && periodTransport->hasBarsAndBeats;

    // A stopped transport with no master to say where the song is: the position counts on from
    // the start, so that an instrument synced to it keeps moving. Without a master the position
    // also runs on where it was when the transport starts or stops, rather than jumping to the
    // transport's frame and back; while rolling it moves as the transport does.
    std::int64_t frame = 0;

    if (hasBeats)
    {
        frame = rolling ? periodTransport->frame + offsetInPeriod : periodTransport->frame;
        startedBlocks = false;
    }
    else
    {
        const auto base = rolling ? periodTransport->frame + offsetInPeriod : framesSinceStart;

        // JACK's transport may stand still for a period after it starts rolling (seen under load:
        // the same frame twice): the position runs on then too. A locate backwards is followed.
        const auto stoodStill = rolling && wasRolling && base + frameOffset < nextFrame && base >= lastBase;

        if (! startedBlocks)
            frameOffset = rolling ? 0 : nextFrame - base;
        else if (rolling != wasRolling || stoodStill)
            frameOffset = nextFrame - base;

        frame = base + frameOffset;
        lastBase = base;
        startedBlocks = true;
    }

    wasRolling = rolling;
    nextFrame = frame;
    const auto seconds = static_cast<double> (frame) * secondsPerSample;

    position.setIsPlaying (rolling);
    position.setTimeInSamples (frame);
    position.setTimeInSeconds (seconds);

    if (hasBeats)
    {
        const auto& t = *periodTransport;
        const auto quartersPerBeat = 4.0 / t.beatType;
        const auto advance = rolling ? static_cast<double> (offsetInPeriod) * secondsPerSample * t.beatsPerMinute / 60.0 * quartersPerBeat : 0.0;

        position.setBpm (t.beatsPerMinute);
        position.setTimeSignature (TimeSignature { t.beatsPerBar, t.beatType });
        position.setBarCount (t.bar - 1);
        position.setPpqPosition (t.quarterNotes + advance);
        position.setPpqPositionOfLastBarStart (t.quarterNotesAtBarStart);
        steadySongSet = false;
        return;
    }

    if (! steadySongSet)
    {
        position.setBpm (defaultBeatsPerMinute);
        position.setTimeSignature (TimeSignature { 4, 4 });
        steadySongSet = true;
    }

    const auto quarters = seconds * (defaultBeatsPerMinute / 60.0);
    const auto bar = std::floor (quarters * 0.25);
    position.setBarCount (static_cast<std::int64_t> (bar));
    position.setPpqPosition (quarters);
    position.setPpqPositionOfLastBarStart (bar * 4.0);
}
} // namespace quillotron
