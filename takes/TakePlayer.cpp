// A take's events handed to the instrument at their frames, each block's at their place in it, as
// the live chain hands a device period's events to the pieces it is cut into.

#include "TakePlayer.h"

#include <cmath>

namespace quillotron::takes
{
// Copies the rate, tempo and metre out of the take, so that setFrame can later work out a whole
// position from a frame number alone. What never changes during a render is set here once.
TakePlayHead::TakePlayHead (const Take& take)
    : sampleRate (take.sampleRate),
      beatsPerMinute (take.getBeatsPerMinute()),
      numerator (take.timeSignatureNumerator),
      denominator (take.timeSignatureDenominator)
{
    position.setIsPlaying (false);
    position.setIsRecording (false);
    position.setIsLooping (false);
    position.setBpm (beatsPerMinute);
    position.setTimeSignature (TimeSignature { numerator, denominator });
    // Fills in the counting fields before the first block, in case the instrument asks for its
    // position early.
    setFrame (0);
}

void TakePlayHead::setFrame (std::int64_t frame) noexcept
{
    const auto seconds = (double) frame / sampleRate;
    const auto quarters = seconds * beatsPerMinute / 60.0;
    const auto quartersPerBar = numerator * 4.0 / denominator;
    const auto bar = std::floor (quarters / quartersPerBar);

    position.setTimeInSamples (frame);
    position.setTimeInSeconds (seconds);
    position.setPpqPosition (quarters);
    position.setBarCount ((std::int64_t) bar);
    position.setPpqPositionOfLastBarStart (bar * quartersPerBar);
}

//==============================================================================
TakePlayer::TakePlayer (const Take& takeToPlay, juce::AudioPluginInstance& instrumentToPlay, int maxBlock)
    : take (takeToPlay),
      instrument (instrumentToPlay),
      blockSize (juce::jmax (1, maxBlock)),
      numOutputs (instrumentToPlay.getTotalNumOutputChannels()),
      quietFramesNeeded ((std::int64_t) std::ceil (quietSeconds * takeToPlay.sampleRate)),
      lastFrame (takeToPlay.getLengthInFrames() + (std::int64_t) std::ceil (maxTailSeconds * takeToPlay.sampleRate)),
      playHead (takeToPlay)
{
    // Inputs and outputs share these channels in processBlock, so there must be enough for the
    // larger of the two.
    buffer.setSize (juce::jmax (numOutputs, instrument.getTotalNumInputChannels()), blockSize);
    midi.ensureSize (4096);
    instrument.setPlayHead (&playHead);
}

// The instrument outlives the player and would otherwise keep a pointer to a play-head that is
// gone.
TakePlayer::~TakePlayer() { instrument.setPlayHead (nullptr); }

int TakePlayer::renderNextBlock (juce::AudioBuffer<float>& output)
{
    if (finished)
        return 0;

    // The last block is shortened to end exactly at lastFrame: with 100 frames left and a block
    // size of 512 it is 100 long.
    const auto length = (int) juce::jmin ((std::int64_t) blockSize, lastFrame - frame);
    const auto end = frame + length;

    midi.clear();

    // nextEvent carries over between calls, which works because the events are in frame order. An
    // event at frame 700 in a block that starts at 512 lands at sample 188.
    for (; nextEvent < take.events.size() && take.events[nextEvent].frame < end; ++nextEvent)
    {
        const auto& event = take.events[nextEvent];
        midi.addEvent (take.dataOf (event), event.size, (int) (event.frame - frame));
    }

    // An instrument with inputs hears silence.
    buffer.setSize (buffer.getNumChannels(), length, false, false, true);
    // The last block's output still lies in these channels and would be heard as input.
    buffer.clear();
    playHead.setFrame (frame);
    instrument.processBlock (buffer, midi);

    // Where the sound has been below -90 dBFS for a second, past the take's last event.
    const auto takeLength = take.getLengthInFrames();
    auto counted = length;

    for (int i = 0; i < length; ++i)
    {
        auto loud = false;

        for (int channel = 0; channel < numOutputs; ++channel)
            loud = loud || std::abs (buffer.getSample (channel, i)) >= quietGain;

        quietFrames = loud ? 0 : quietFrames + 1;

        if (frame + i + 1 >= takeLength && quietFrames >= quietFramesNeeded)
        {
            // The frame that completes the quiet second still counts; the rest of the block is
            // dropped.
            counted = i + 1;
            finished = true;
            break;
        }
    }

    finished = finished || end >= lastFrame;
    output.setSize (numOutputs, counted, false, false, true);

    for (int channel = 0; channel < numOutputs; ++channel)
        output.copyFrom (channel, 0, buffer, channel, 0, counted);

    // Advances by what was returned, not by what was rendered, so getFrame matches the output's
    // length.
    frame += counted;
    return counted;
}
} // namespace quillotron::takes
