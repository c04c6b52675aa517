// Turning the device's transport, or the frames played, into the position the instrument sees.

#include "HostPlayHead.h"

namespace quillotron
{
void HostPlayHead::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    framesSinceStart = 0;
    beginBlock (nullptr, 0);
}

void HostPlayHead::beginBlock (const TransportSnapshot* periodTransport, int offsetInPeriod) noexcept
{
    PositionInfo info;

    const auto rolling = periodTransport != nullptr && periodTransport->playing;
    const auto hasBeats = periodTransport != nullptr && periodTransport->hasBarsAndBeats;

    // A stopped transport with no master to say where the song is: the position counts on from
    // the start, so that an instrument synced to it keeps moving.
    const auto frame = rolling ? periodTransport->frame + offsetInPeriod
                               : (hasBeats ? periodTransport->frame : framesSinceStart);
    const auto seconds = static_cast<double> (frame) / sampleRate;
    const auto offsetSeconds = static_cast<double> (offsetInPeriod) / sampleRate;

    info.setIsPlaying (rolling);
    info.setIsRecording (false);
    info.setIsLooping (false);
    info.setTimeInSamples (frame);
    info.setTimeInSeconds (seconds);

    if (hasBeats)
    {
        const auto& t = *periodTransport;
        const auto quartersPerBeat = 4.0 / t.beatType;
        const auto advance = rolling ? offsetSeconds * t.beatsPerMinute / 60.0 * quartersPerBeat : 0.0;

        info.setBpm (t.beatsPerMinute);
        info.setTimeSignature (TimeSignature { t.beatsPerBar, t.beatType });
        info.setBarCount (t.bar - 1);
        info.setPpqPosition (t.quarterNotes + advance);
        info.setPpqPositionOfLastBarStart (t.quarterNotesAtBarStart);
    }
    else
    {
        const auto quarters = seconds * defaultBeatsPerMinute / 60.0;
        const auto bar = std::floor (quarters / 4.0);

        info.setBpm (defaultBeatsPerMinute);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setBarCount (static_cast<std::int64_t> (bar));
        info.setPpqPosition (quarters);
        info.setPpqPositionOfLastBarStart (bar * 4.0);
    }

    position = info;
}
} // namespace quillotron
